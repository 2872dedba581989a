#pragma once
// In-process harness for the Modrinth tests: one data root per test process,
// the real command bodies behind the dispatcher, recorded events, and a
// loopback HTTPS fake of the catalogue and its CDN.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "core/events.hpp"
#include "instances/instance.hpp"
#include "net/net.hpp"
#include "support/https_server.hpp"
#include "support/testing.hpp"
#include "fake_catalogue.hpp"

namespace mrtest {

class Recorder : public pb::events::EventSink {
public:
    void emit(std::string_view event, const pb::Json& payload) override {
        std::lock_guard g(m_);
        events_.push_back({std::string(event), payload});
    }
    std::vector<pb::Json> progress(const std::string& id) {
        std::lock_guard g(m_);
        std::vector<pb::Json> out;
        for (const auto& [name, p] : events_)
            if (name == "pb:progress" && p["id"] == id) out.push_back(p);
        return out;
    }
    // The payloads of one event, in the order sent.
    std::vector<pb::Json> of(const std::string& name) {
        std::lock_guard g(m_);
        std::vector<pb::Json> out;
        for (const auto& [n, p] : events_)
            if (n == name) out.push_back(p);
        return out;
    }
    void clear() {
        std::lock_guard g(m_);
        events_.clear();
    }

private:
    std::mutex m_;
    std::vector<std::pair<std::string, pb::Json>> events_;
};

inline Recorder& recorder() {
    static Recorder r;
    return r;
}

// Process-wide set-up: the data root, the event sink and the command bodies.
inline void setup_process() {
    static pbtest::TempDir* home = [] {
        auto* d = new pbtest::TempDir();
        pbtest::set_env("PEBBLEHORN_HOME", d->path());
        pb::events::set_app_handle(&recorder());
        return d;
    }();
    (void)home;
}

struct Reply {
    bool ok = false;
    pb::Json value;
    std::string error;
};

// Dispatches one command and waits for its answer.
inline Reply invoke(const std::string& cmd, const pb::Json& args) {
    auto done = std::make_shared<std::promise<Reply>>();
    auto fut = done->get_future();
    auto responder = std::make_shared<pb::app::Responder>(cmd, [done](bool ok, std::string payload) {
        Reply r;
        r.ok = ok;
        if (ok) r.value = *pb::json::parse_strict(payload);
        else r.error = payload;
        done->set_value(std::move(r));
    });
    if (!pb::app::dispatch_command(cmd, args, std::move(responder))) return {false, {}, "unknown command"};
    return fut.get();
}

class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        setup_process();
        pb::net::set_test_routing(server.routing());
        recorder().clear();
    }

    // The raw request targets the fake received, in order.
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.target);
        return out;
    }

    pb::Instance make_instance(const std::string& loader, const std::string& game = "1.21.1") {
        auto r = pb::instances::create("mr " + loader, game, loader, std::nullopt, 2048);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
        return *r;
    }

    pbtest::HttpsServer server;
    pbtest::FakeCatalogue cat{server};
};

} // namespace mrtest
