// The loopback HTTPS server of the benchmarks, as a process of its own so
// that its work is not counted in (or slowed by) the process measured.
//
//   pb_bench_server files DIR          every file under DIR at /<its path under DIR>
//   pb_bench_server game ASSETS LIBS [fake-client]
//                                      the game services with version "1.21.1" of
//                                      ASSETS asset objects and LIBS more libraries
//                                      (its client jar the fake game client's)
//
// It prints {"port":N,"ca":"FILE"} and then answers lines on its input:
// "log" prints the requests since the last "clear" as a JSON array of
// ["https://HOST/PATH", client port]; "clear" forgets them and prints "ok".
// It ends when its input ends.
#include <cstdio>
#include <fstream>
#include <optional>
#include <iostream>
#include <sstream>
#include <string>

#include "core/json.hpp"
#include "support/fake_game.hpp"
#include "support/fake_game_services.hpp"
#include "support/https_server.hpp"

namespace fs = std::filesystem;

namespace {

void serve_folder(pbtest::HttpsServer& server, const fs::path& root) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream body;
        body << in.rdbuf();
        server.serve("/" + e.path().lexically_relative(root).generic_string(), body.str());
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    pbtest::HttpsServer server(pbtest::HttpsServer::Options{{}, 64});
    std::unique_ptr<pbtest::FakeGameServices> game;
    if (mode == "files" && argc > 2) {
        serve_folder(server, argv[2]);
    } else if (mode == "game" && argc > 3) {
        game = std::make_unique<pbtest::FakeGameServices>(server);
        // "fake-client": the fake game client as the client jar, for launches.
        std::optional<std::string> client;
        if (argc > 4 && std::string(argv[4]) == "fake-client") client = pbtest::read_file(pbtest::fake_game_jar());
        game->add_version({.id = "1.21.1",
                           .client_jar = client,
                           .extra_assets = std::stoul(argv[2]),
                           .extra_libraries = std::stoul(argv[3])});
        game->add_runtime("java-runtime-delta");
    } else {
        std::fprintf(stderr, "usage: pb_bench_server files DIR | game ASSETS LIBRARIES\n");
        return 2;
    }
    std::cout << pb::Json{{"port", server.port()}, {"ca", server.ca_file().string()}}.dump() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "log") {
            pb::Json out = pb::Json::array();
            for (const auto& r : server.requests())
                out.push_back(pb::Json::array({"https://" + r.host + r.target, r.remote_port}));
            std::cout << out.dump() << std::endl;
        } else if (line == "clear") {
            server.clear_log();
            std::cout << "\"ok\"" << std::endl;
        }
    }
    return 0;
}
