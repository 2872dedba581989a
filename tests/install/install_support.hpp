#pragma once
// In-process harness for the install tests: the Modrinth harness's data root,
// events and command bodies, with the fake game services and catalogue on one
// loopback server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "modrinth/harness.hpp"
#include "paths/paths.hpp"
#include "platform/os_constants.hpp"
#include "support/fake_game_services.hpp"

namespace installtest {

namespace fs = std::filesystem;
using pb::Json;

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        mrtest::setup_process();
        for (const fs::path& dir : {pb::meta_dir(), pb::cache_dir(), pb::instances_dir()}) {
            fs::remove_all(dir);
            fs::create_directories(dir);
        }
        pb::net::set_test_routing(server.routing());
        mrtest::recorder().clear();
    }

    pb::Instance make(const std::string& name, const std::string& game, const std::string& loader,
                      std::optional<std::string> loader_version = std::nullopt) {
        auto r = pb::instances::create(name, game, loader, std::move(loader_version), 2048);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
        return r.ok() ? *r : pb::Instance{};
    }
    pb::Instance load(const std::string& id) {
        auto r = pb::instances::load(id);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
        return r.ok() ? *r : pb::Instance{};
    }
    // The stages of one progress task, each once in order of first appearance
    // (a counted stage repeats while it counts).
    std::vector<std::string> stages(const std::string& task) {
        std::vector<std::string> out;
        for (const auto& e : mrtest::recorder().progress(task)) {
            std::string s = e["stage"];
            if (out.empty() || out.back() != s) out.push_back(s);
        }
        return out;
    }
    static fs::path meta() { return pb::meta_dir(); }
    static fs::path libraries() { return pb::meta_dir() / "libraries"; }
    // A runtime's Java program on this system, and where the fakes serve it.
    static fs::path runtime_java(const std::string& component) {
        return pb::meta_dir() / "runtimes" / component / pb::platform::host_os().java_exe;
    }
    static std::string served_java(const std::string& component) {
#ifdef _WIN32
        return "/rt/windows-x64/" + component + "/bin/java.exe";
#else
        return "/rt/" + component + "/bin/java";
#endif
    }

    pbtest::HttpsServer server;
    pbtest::FakeGameServices game{server};
    pbtest::FakeCatalogue cat{server};
};

} // namespace installtest
