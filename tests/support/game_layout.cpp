/*
 * Lays out an installed game on disk for launch tests. home() makes one temporary data root per
 * process and points PEBBLEHORN_HOME at it, and the other helpers call it first so every path
 * resolves under that root. store_version copies a fixture description in; prepared_for resolves a
 * version and fills each planned library, natives archive and the client jar with small zips from
 * make_zip. new_instance and offline_session supply the instance and session a launch needs.
 */
#include "support/game_layout.hpp"

#include <cstdlib>
#include <stdexcept>
#include <zip.h>

#include "core/fs.hpp"
#include "mojang/game_files.hpp"
#include "mojang/version.hpp"
#include "paths/paths.hpp"
#include "support/fake_game.hpp"
#include "support/testing.hpp"

namespace pbtest {

const fs::path& home() {
    // Made with new and never deleted, so the root outlives every test and static destructor; the
    // lambda runs once, on the first call.
    static pbtest::TempDir* dir = [] {
        auto* d = new pbtest::TempDir;
        set_env("PEBBLEHORN_HOME", d->path());
        return d;
    }();
    return dir->path();
}

void make_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
    fs::create_directories(path.parent_path());
    int err = 0;
    // (libzip reads a file name as UTF-8 on Windows too.)
    const std::string name = pb::fs::path_to_utf8(path);
    zip_t* z = zip_open(name.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open " + name);
    for (const auto& e : entries) {
        // With freep 0 the buffer is not freed by libzip, and entries stays alive until zip_close
        // reads it.
        zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
        // ZIP_FL_OVERWRITE makes a later entry of the same name replace an earlier one.
        zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
        if (i < 0) throw std::runtime_error("zip_file_add " + e.name);
        // The Unix mode goes in the high 16 bits, e.g. 0100644 is a regular file and 0120777 a
        // symbolic link whose data is its target.
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(e.mode) << 16);
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip_close " + name);
}

void store_version(const std::string& fixture_rel, const std::string& id) {
    // Called first so versions_dir() resolves under this program's root.
    home();
    auto dest = pb::mojang::versions_dir() / id / (id + ".json");
    fs::create_directories(dest.parent_path());
    fs::copy_file(pbtest::fixture(fixture_rel), dest, fs::copy_options::overwrite_existing);
}

pb::launch::PreparedLaunch prepared_for(const std::string& version_id, const fs::path& java) {
    home();
    auto v = pb::mojang::resolve_version(version_id);
    if (!v) throw std::runtime_error(v.error().to_string());
    auto plan = pb::mojang::plan_libraries(*v, pb::mojang::libraries_dir());
    if (!plan) throw std::runtime_error(plan.error().to_string());
    for (const auto& p : plan->files.classpath)
        if (!fs::exists(p)) make_zip(p, {{"placeholder.txt", "library"}});
    for (const auto& n : plan->files.natives)
        if (!fs::exists(n.jar)) make_zip(n.jar, {{"liblwjgl.so", "native"}, {"META-INF/MANIFEST.MF", "m"}});
    auto jar = pb::mojang::version_jar_path(*v);
    fs::create_directories(jar->parent_path());
#ifdef _WIN32
    // The fake Java program plays the game on Windows; the jar only has to be there.
    make_zip(*jar, {{"net/minecraft/client/main/Main.class", "fake client"}});
#else
    fs::copy_file(pbtest::fake_game_jar(), *jar, fs::copy_options::overwrite_existing);
#endif
    return pb::launch::PreparedLaunch{*v, plan->files, java};
}

pb::Instance new_instance(const std::string& name, const std::string& game_version, const std::string& loader) {
    home();
    auto i = pb::instances::create(name, game_version, loader, std::nullopt, 4096);
    if (!i) throw std::runtime_error(i.error().to_string());
    return *i;
}

pb::accounts::GameSession offline_session(const std::string& token) {
    return {"Steve", "0123456789abcdef0123456789abcdef", token, "legacy", "0"};
}

} // namespace pbtest
