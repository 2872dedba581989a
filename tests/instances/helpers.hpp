#pragma once

#include <algorithm>
// Shared steps of the instance tests: runner calls on a fresh data root, and an
// in-process data root for the unit tests.
#include <string>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/testing.hpp"

namespace itest {

using pb::Json;
namespace fs = std::filesystem;

// One runner session per call; the reply line ("ok" or "err").
inline Json call(const pbtest::TempDir& home, const std::string& cmd, const Json& args = Json::object()) {
    return pbtest::call_cmd({home.path()}, cmd, args);
}
inline Json ok(const pbtest::TempDir& home, const std::string& cmd, const Json& args = Json::object()) {
    auto r = call(home, cmd, args);
    EXPECT_TRUE(r.contains("ok")) << cmd << ": " << r.dump();
    return r.contains("ok") ? r["ok"] : Json();
}
inline std::string err(const pbtest::TempDir& home, const std::string& cmd, const Json& args = Json::object()) {
    auto r = call(home, cmd, args);
    EXPECT_TRUE(r.contains("err")) << cmd << ": " << r.dump();
    return r.contains("err") ? r["err"].get<std::string>() : "";
}
inline Json invocation(int id, const std::string& cmd, const Json& args = Json::object()) {
    return Json({{"id", id}, {"cmd", cmd}, {"args", args}});
}

// The pb:instances-changed ids a command sent itself: the events between the
// previous reply line and its own. (The folder watcher reports changes too,
// but only after 300 ms of quiet, so its lines come later.)
// The instances announced between the previous reply and reply `id`, each once:
// the folder watcher may announce a change the command announced itself, and on
// a busy machine its line can come before the reply.
inline std::vector<std::string> changed_before_reply(const pbtest::RunResult& run, int id) {
    std::vector<std::string> ids;
    for (const auto& l : run.lines) {
        if (l.contains("id") && l["id"] == id) return ids;
        if (l.contains("id")) ids.clear();
        if (l.contains("event") && l["event"] == "pb:instances-changed") {
            std::string changed = l["payload"]["id"];
            if (std::find(ids.begin(), ids.end(), changed) == ids.end()) ids.push_back(changed);
        }
    }
    ADD_FAILURE() << "no reply " << id;
    return ids;
}
using Ids = std::vector<std::string>;

inline fs::path instance_dir(const pbtest::TempDir& home, const std::string& id) {
    return home.path() / "instances" / id;
}
inline fs::path game_dir(const pbtest::TempDir& home, const std::string& id) {
    return instance_dir(home, id) / ".minecraft";
}

// A stored instance with the six required keys and any extra members.
inline void write_instance(const pbtest::TempDir& home, const std::string& id, Json extra = Json::object(),
                           int64_t created = 1000) {
    Json j = {{"id", id},           {"name", id}, {"gameVersion", "1.21.1"}, {"loader", "fabric"},
              {"memoryMb", 2048}, {"created", created}};
    for (auto& [k, v] : extra.items()) j[k] = v;
    pbtest::write_file(instance_dir(home, id) / "instance.json", j.dump(2));
    fs::create_directories(game_dir(home, id));
}

inline Json stored(const pbtest::TempDir& home, const std::string& id) {
    return Json::parse(pbtest::read_file(instance_dir(home, id) / "instance.json"));
}

// The data root of the in-process tests: one fresh folder per test process,
// set before anything reads PEBBLEHORN_HOME.
const fs::path& unit_home();

} // namespace itest
