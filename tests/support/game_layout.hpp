#pragma once
// An installed game laid out on disk for launch tests and benchmarks: one data root per program,
// version files laid out in it, zip archives made on the spot.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "accounts/session.hpp"
#include "instances/instance.hpp"
#include "launch/prepare.hpp"
#include "support/testing.hpp"

namespace pbtest {

// PEBBLEHORN_HOME of this test program (set on first use).
const fs::path& home();

struct ZipEntry {
    std::string name;
    std::string data;
    unsigned mode = 0100644; // 0120777 makes a symbolic link entry
};
void make_zip(const fs::path& path, const std::vector<ZipEntry>& entries);

// Copies a real version file (tests/fixtures/real/<rel>) into meta/versions/<id>/<id>.json.
void store_version(const std::string& fixture_rel, const std::string& id);
// The merged version, its planned files (every library and natives archive
// made as a small file on disk) and the client jar present.
pb::launch::PreparedLaunch prepared_for(const std::string& version_id, const fs::path& java);

pb::Instance new_instance(const std::string& name, const std::string& game_version, const std::string& loader);

pb::accounts::GameSession offline_session(const std::string& token = "tok-0123456789-SECRET");

} // namespace pbtest
