// The Mojang game-file fakes (support/fake_game_services) as a program of
// their own, for tests that cannot link them: the end-to-end tests of the
// desktop launcher start it, read the line it prints and route the game hosts
// to it. Every version it serves has the fake game client as its client jar and
// the Java runtime its description names, whose bin/java runs this machine's
// Java.
//
//   pb_fake_game_server --version 1.21.11 [--version ID]... [--fabric-loader GAME=LOADER]...
//                       [--delay-client-jar MS] [--windows-java EXE] [--extra-assets N]
//                       [--extra-libraries N]
//
// --fabric-loader adds a Fabric loader build for a game version to the Fabric
// meta and maven fakes (their hosts are then served too). --windows-java
// serves each runtime for windows-x64 too, its java.exe being EXE (the fake
// Java program), for the Windows runner under Wine. --extra-assets and
// --extra-libraries give every version that many more random asset objects
// and libraries (an install of a realistic size).
//
// prints one line {"port": N, "ca": "CA.pem", "hosts": [...]}, then serves
// on 127.0.0.1 until SIGTERM or SIGINT (or until its parent ends). With
// --delay-client-jar the first download of each client jar answers MS
// milliseconds late, so an install stays on its download stage for a while.
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fake_game.hpp"
#include "support/fake_game_services.hpp"
#include "support/testing.hpp"

namespace {

// The hosts the game-file fakes answer for, and those of the Fabric fakes.
const std::vector<std::string> kGameHosts = {"piston-meta.mojang.com", "launchermeta.mojang.com",
                                             "piston-data.mojang.com", "libraries.minecraft.net",
                                             "resources.download.minecraft.net"};
const std::vector<std::string> kFabricHosts = {"meta.fabricmc.net", "maven.fabricmc.net"};

int usage(const char* why) {
    std::fprintf(stderr,
                 "pb_fake_game_server: %s\n"
                 "usage: pb_fake_game_server --version ID [--version ID]... [--fabric-loader GAME=LOADER]...\n"
                 "                           [--delay-client-jar MS] [--windows-java EXE] [--extra-assets N]\n"
                 "                           [--extra-libraries N]\n",
                 why);
    return 2;
}

struct Options {
    std::vector<std::string> versions;
    std::map<std::string, std::vector<std::string>> fabric; // game -> loader builds
    int delay_ms = 0;
    std::string windows_java;
    size_t extra_assets = 0, extra_libraries = 0;
};

// A whole non-negative number, or nullopt.
std::optional<long> count_of(const std::string& v) {
    try {
        size_t used = 0;
        long n = std::stol(v, &used);
        if (used == v.size() && n >= 0) return n;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

bool parse(int argc, char** argv, Options& o, std::string& why) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) {
            why = a + " needs a value";
            return false;
        }
        std::string v = argv[++i];
        if (a == "--version") {
            o.versions.push_back(v);
        } else if (a == "--fabric-loader") {
            size_t eq = v.find('=');
            if (eq == 0 || eq == std::string::npos || eq + 1 == v.size()) {
                why = "--fabric-loader needs GAME=LOADER, got " + v;
                return false;
            }
            o.fabric[v.substr(0, eq)].push_back(v.substr(eq + 1));
        } else if (a == "--delay-client-jar" || a == "--extra-assets" || a == "--extra-libraries") {
            auto n = count_of(v);
            if (!n) {
                why = a + " needs a whole number, got " + v;
                return false;
            }
            if (a == "--delay-client-jar") o.delay_ms = static_cast<int>(*n);
            else if (a == "--extra-assets") o.extra_assets = static_cast<size_t>(*n);
            else o.extra_libraries = static_cast<size_t>(*n);
        } else if (a == "--windows-java") {
            o.windows_java = v;
        } else {
            why = "unknown option " + a;
            return false;
        }
    }
    if (o.versions.empty()) why = "no --version given";
    return !o.versions.empty();
}

} // namespace

int main(int argc, char** argv) {
    Options opts;
    std::string why;
    if (!parse(argc, argv, opts, why)) return usage(why.c_str());
    std::error_code ec;
    if (!opts.windows_java.empty() && !std::filesystem::is_regular_file(opts.windows_java, ec))
        return usage(("no such program: " + opts.windows_java).c_str());

    // The stop signals are taken by sigwait below; every server thread starts
    // with them blocked. The server ends with the process that started it.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);

    pbtest::HttpsServer server;
    pbtest::FakeGameServices game(server);
    const std::string client = pbtest::read_file(pbtest::fake_game_jar());
    std::set<std::string> runtimes;
    for (const auto& id : opts.versions) {
        pb::Json v = game.add_version({.id = id, .client_jar = client, .extra_assets = opts.extra_assets,
                                       .extra_libraries = opts.extra_libraries});
        runtimes.insert(v["javaVersion"]["component"].get<std::string>());
        if (opts.delay_ms > 0) {
            std::string url = v["downloads"]["client"]["url"];
            std::string path = url.substr(url.find('/', std::string("https://").size()));
            server.fault(path, pbtest::Fault::delay_by(std::chrono::milliseconds(opts.delay_ms)).times(1));
        }
    }
    for (const auto& component : runtimes) {
        game.add_runtime(component);
        if (!opts.windows_java.empty()) game.add_windows_runtime(component, pbtest::read_file(opts.windows_java));
    }
    std::vector<std::string> hosts = kGameHosts;
    for (const auto& [game_version, loaders] : opts.fabric) game.add_fabric_loaders(game_version, loaders);
    if (!opts.fabric.empty()) hosts.insert(hosts.end(), kFabricHosts.begin(), kFabricHosts.end());

    pb::Json ready = {{"port", server.port()}, {"ca", server.ca_file().string()}, {"hosts", hosts}};
    std::printf("%s\n", ready.dump().c_str());
    std::fflush(stdout);

    int sig = 0;
    if (getppid() != 1) sigwait(&stop, &sig);
    return 0; // the server stops and the test CA's folder is removed on the way out
}
