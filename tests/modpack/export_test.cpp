// modpack_export: what is listed, what is packed, and the round trip back in.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "import_fixture.hpp"
#include "modpack/export_file.hpp"
#include "modpack/index.hpp"

namespace packtest {
namespace {

using pb::Value;

// One entry of a zip as read back: its name, the uncompressed bytes, the compression method, DOS
// date and time rebuilt from the entry's mtime, and the external attributes, whose upper 16 bits
// hold the Unix mode.
struct PackedEntry {
    std::string name;
    std::string data;
    zip_uint16_t method = 0;
    zip_uint16_t dos_date = 0, dos_time = 0;
    zip_uint32_t attributes = 0;
};

// Opens the archive read-only with libzip and reads every entry by index, in the archive's own
// order; a file that does not open records a failure and yields an empty list.
std::vector<PackedEntry> read_zip(const fs::path& p) {
    int err = 0;
    zip_t* z = zip_open(pb::fs::path_to_utf8(p).c_str(), ZIP_RDONLY, &err);
    EXPECT_TRUE(z) << "not a zip: " << p;
    std::vector<PackedEntry> out;
    if (!z) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        PackedEntry e;
        zip_stat_t st;
        zip_stat_index(z, i, 0, &st);
        e.name = st.name;
        e.method = st.comp_method;
        zip_file_t* f = zip_fopen_index(z, i, 0);
        std::string data(st.size, '\0');
        // A zero-size entry is not read, since there is nothing to copy.
        if (st.size) zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        e.data = std::move(data);
        zip_uint8_t os = 0;
        // The host-system byte is read but not checked; only the attributes are kept.
        zip_file_get_external_attributes(z, i, 0, &os, &e.attributes);
        // The DOS fields through the local time libzip derived from them.
        struct tm tm{};
        time_t t = st.mtime;
#ifdef _WIN32
        localtime_s(&tm, &t);
#else
        localtime_r(&t, &tm);
#endif
        // DOS date bits are year-1980 in 9 to 15, month 1 to 12 in 5 to 8 and day in 0 to 4; time
        // bits are hour in 11 to 15, minute in 5 to 10 and seconds/2 in 0 to 4. 1980-01-01
        // 00:00:00 gives date (0<<9)|(1<<5)|1 = 33 and time 0.
        e.dos_date = static_cast<zip_uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
        e.dos_time = static_cast<zip_uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
        out.push_back(std::move(e));
    }
    // zip_discard closes the archive without writing anything back.
    zip_discard(z);
    return out;
}

// Calls `on_flush` with every flush of a file that is a pack being written
// (its bytes begin with "PK") while it lives.
class PackFlushes {
public:
    // Stores the callback in the shared hook and registers seen as the sync observer, so only one
    // watcher can be live at a time; copying is deleted so that a copy's destructor cannot clear
    // it early.
    explicit PackFlushes(std::function<void(const pb::fs::Fd&)> on_flush) {
        std::lock_guard g(m());
        hook() = std::move(on_flush);
        pb::fs::set_sync_observer(&PackFlushes::seen);
    }
    ~PackFlushes() {
        // The observer is unregistered before the hook is cleared, and clearing is done under the
        // lock, so a seen call that is already running finds either the callback or nothing.
        pb::fs::set_sync_observer(nullptr);
        std::lock_guard g(m());
        hook() = nullptr;
    }
    PackFlushes(const PackFlushes&) = delete;
    PackFlushes& operator=(const PackFlushes&) = delete;

private:
    // Function-local statics give a single mutex and a single hook shared by every instance, each
    // created on first use.
    static std::mutex& m() {
        static std::mutex x;
        return x;
    }
    static std::function<void(const pb::fs::Fd&)>& hook() {
        static std::function<void(const pb::fs::Fd&)> h;
        return h;
    }
    // Reads the first two bytes of the flushed file; a file shorter than two bytes or one that
    // does not start with "PK", the zip signature, is ignored. The callback runs with the mutex
    // held, so it must not create or destroy a PackFlushes.
    static void seen(const pb::fs::Fd& f) {
        char head[2] = {};
        auto n = pb::fs::read_at(f, 0, head, sizeof head);
        if (!n || *n != 2 || head[0] != 'P' || head[1] != 'K') return;
        std::lock_guard g(m());
        if (hook()) hook()(f);
    }
};

std::vector<std::string> names(const std::vector<PackedEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

class ExportTest : public ImportTest {
protected:
    pb::ContentEntry content(const std::string& kind, const std::string& file, bool catalogue,
                             const std::string& url = "") {
        pb::ContentEntry e;
        e.kind = kind;
        e.filename = file;
        e.title = file;
        if (catalogue) {
            std::string bytes = "bytes of " + file;
            e.sha1 = pbtest::sha1_of(bytes);
            e.sha512 = pbtest::sha512_of(bytes);
            // Without a given URL the file sits under the default CDN path, which the local server
            // serves in rich_instance.
            e.downloadUrl = url.empty() ? "https://cdn.modrinth.com/data/x/" + file : url;
            e.size = bytes.size();
        }
        return e;
    }

    // A Forge instance with a bit of everything.
    pb::Instance rich_instance() {
        // A Forge instance with one content entry of each kind the export treats differently. The
        // two downloadable catalogue mods are served so that importing the pack back can fetch
        // them.
        auto inst = *pb::instances::create("Rich", "1.20.1", "forge", "1.20.1-47.2.0", 2048);
        auto g = game(inst);
        auto listed = content("mod", "cm.jar", true);
        pbtest::write_file(g / "mods/cm.jar", "bytes of cm.jar");
        server.serve("/data/x/cm.jar", "bytes of cm.jar");
        auto gone = content("mod", "gone.jar", true); // listed though not on disk
        server.serve("/data/x/gone.jar", "bytes of gone.jar");
        auto hand = content("mod", "hm.jar", false);
        pbtest::write_file(g / "mods/hm.jar", "hand made");
        // A catalogue mod whose URL is not on the default CDN host; the test expects it packed as
        // an override, not listed in the index.
        auto foreign = content("mod", "fm.jar", true, "https://evil.test/fm.jar");
        pbtest::write_file(g / "mods/fm.jar", "foreign");
        auto off = content("mod", "off.jar", true);
        // The disabled mod lies on disk as off.jar.disabled; neither it nor the world's datapack
        // appears among the expected pack entries.
        off.enabled = false;
        pbtest::write_file(g / "mods/off.jar.disabled", "off");
        auto dp = content("datapack", "dp.zip", false);
        dp.world = "World";
        pbtest::write_file(g / "saves/World/datapacks/dp.zip", "dp");
        auto folder = content("resourcepack", "Folder Pack", false);
        pbtest::write_file(g / "resourcepacks/Folder Pack/pack.mcmeta", "{}");
        pbtest::write_file(g / "resourcepacks/Folder Pack/assets/x.png", "png");
        auto shader = content("shader", "s.zip", false);
        pbtest::write_file(g / "shaderpacks/s.zip", "shader");
        inst.content = {listed, gone, hand, foreign, off, dp, folder, shader};
        EXPECT_TRUE(pb::instances::save(inst).ok());

        pbtest::write_file(g / "config/a.cfg", "a");
        pbtest::write_file(g / "config/sub/b.cfg", "b");
        pbtest::write_file(g / "options.txt", "fov:90\n");
        pbtest::write_file(outside / "private/token.txt", "secret");
        if (!pbtest::no_symlinks()) { // (not under Wine 8)
            // A folder outside the instance, a file outside it and a loop back to config; the
            // expected entries include none of them.
            fs::create_symlink(outside / "private", g / "config/linked-out");
            fs::create_symlink(outside / "private/token.txt", g / "config/token.txt");
            fs::create_symlink(g / "config", g / "config/sub/loop");
        }
        return inst;
    }

    std::string export_error(const std::string& id, const fs::path& target, const std::string& version,
                             const std::vector<std::string>& include) {
        // The result is flattened to "ok" or the error text, so that each case compares a single
        // string.
        auto st = pb::modpack::export_mrpack(id, target, version, include);
        return st ? "ok" : st.error().to_string();
    }
};

TEST_F(ExportTest, ListsCatalogueContentAndPacksTheRest) {
    auto inst = rich_instance();
    auto target = scratch / "rich.mrpack";
    // The target is prefilled with 100000 bytes so that the check shows it was replaced rather
    // than appended to.
    pbtest::write_file(target, std::string(100000, 'x')); // replaced
    // The version name " 2.1 " is trimmed; "/config/" reaches config despite its slashes; "kubejs"
    // does not exist and packs nothing.
    ASSERT_EQ(export_error(inst.id, target, " 2.1 ", {"/config/", "options.txt", "kubejs"}), "ok");
    auto entries = read_zip(target);
    auto got = names(entries);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "modrinth.index.json");
    // Nine is the index plus the eight override files listed below.
    ASSERT_EQ(got.size(), 9u) << ::testing::PrintToString(got);
    // Content overrides come first in content order (hm, fm, then the folder pack and the shader),
    // then ticked items in include order, so options.txt is last.
    EXPECT_EQ(got[1], "overrides/mods/hm.jar");
    EXPECT_EQ(got[2], "overrides/mods/fm.jar");
    EXPECT_EQ(got[5], "overrides/shaderpacks/s.zip");
    EXPECT_EQ(got[8], "overrides/options.txt");
    std::vector<std::string> rest(got.begin() + 1, got.end());
    std::sort(rest.begin(), rest.end()); // folders come in listing order
    EXPECT_EQ(rest, (std::vector<std::string>{
                        "overrides/config/a.cfg", "overrides/config/sub/b.cfg", "overrides/mods/fm.jar",
                        "overrides/mods/hm.jar", "overrides/options.txt",
                        "overrides/resourcepacks/Folder Pack/assets/x.png", // a folder pack is packed
                        "overrides/resourcepacks/Folder Pack/pack.mcmeta", "overrides/shaderpacks/s.zip"}))
        << "no link out of the instance, no loop";
    // Every entry is deflated, stamped 1980-01-01 00:00 (DOS date 33, time 0) and given mode
    // 0100644, a regular file rw-r--r--, whatever its file on disk.
    for (const auto& e : entries) {
        EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
        EXPECT_EQ(e.dos_date, (0 << 9) | (1 << 5) | 1) << e.name;
        EXPECT_EQ(e.dos_time, 0) << e.name;
        EXPECT_EQ(e.attributes >> 16, 0100644u) << e.name;
    }
    auto index = pb::modpack::read_index(entries[0].data);
    ASSERT_TRUE(index.ok()) << index.error().to_string();
    EXPECT_EQ(index->versionId, "2.1");
    EXPECT_EQ(index->name, "Rich");
    EXPECT_EQ(index->summary, "Exported from Pebblehorn 1.0.1");
    // The Forge dependency is the loader version with its "1.20.1-" game prefix dropped.
    EXPECT_EQ(index->dependencies, (pb::modpack::TextMap{{"minecraft", "1.20.1"}, {"forge", "47.2.0"}}));
    // Only the two enabled catalogue mods on the default host are listed; fm.jar is packed
    // instead.
    ASSERT_EQ(index->files.size(), 2u);
    EXPECT_EQ(index->files[0].path, "mods/cm.jar");
    EXPECT_EQ(index->files[0].fileSize, 15u);
    EXPECT_EQ(index->files[0].downloads, std::vector<std::string>{"https://cdn.modrinth.com/data/x/cm.jar"});
    EXPECT_EQ(index->files[0].hashes.size(), 2u);
    EXPECT_FALSE(index->files[0].env);
    EXPECT_EQ(index->files[1].path, "mods/gone.jar");
    // "bytes of gone.jar" is 17 bytes, the size recorded when the entry was made.
    EXPECT_EQ(index->files[1].fileSize, 17u) << "a missing file keeps its recorded size";
    EXPECT_EQ(entries[0].data.find("\"env\""), std::string::npos);

    // And back in: the same content in a new instance.
    auto back = import(target);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(back->loader, "forge");
    EXPECT_EQ(back->loaderVersion, "1.20.1-47.2.0");
    auto g = game(*back);
    EXPECT_EQ(pbtest::read_file(g / "mods/cm.jar"), "bytes of cm.jar");
    EXPECT_EQ(pbtest::read_file(g / "mods/hm.jar"), "hand made");
    EXPECT_EQ(pbtest::read_file(g / "resourcepacks/Folder Pack/pack.mcmeta"), "{}");
    EXPECT_EQ(pbtest::read_file(g / "config/sub/b.cfg"), "b");
    EXPECT_EQ(pbtest::read_file(g / "options.txt"), "fov:90\n");
    EXPECT_FALSE(fs::exists(g / "config/token.txt"));
    EXPECT_TRUE(entry(*back, "mod", "cm.jar")->fromPack);
    EXPECT_FALSE(entry(*back, "mod", "hm.jar")->fromPack);
    EXPECT_TRUE(entry(*back, "resourcepack", "Folder Pack"));
}

TEST_F(ExportTest, EmptyInstanceGivesOnlyTheIndex) {
    auto inst = *pb::instances::create("Bare", "1.21.1", "fabric", std::nullopt, 2048);
    auto target = scratch / "bare.mrpack";
    // A blank version name becomes "1.0.0", and a Fabric instance with no loader version lists
    // only minecraft.
    ASSERT_EQ(export_error(inst.id, target, "   ", {}), "ok");
    auto entries = read_zip(target);
    ASSERT_EQ(names(entries), std::vector<std::string>{"modrinth.index.json"});
    auto index = pb::modpack::read_index(entries[0].data);
    ASSERT_TRUE(index.ok());
    EXPECT_EQ(index->versionId, "1.0.0");
    EXPECT_TRUE(index->files.empty());
    EXPECT_EQ(index->dependencies, (pb::modpack::TextMap{{"minecraft", "1.21.1"}}));
}

TEST_F(ExportTest, Refusals) {
    auto inst = *pb::instances::create("Refused", "1.21.1", "fabric", "0.16", 2048);
    auto g = game(inst);
    pbtest::write_file(g / "config/a.cfg", "a");
    pbtest::write_file(g / "config/sub/b.cfg", "b");
    struct Case {
        std::string id;
        std::vector<std::string> include;
        std::string error;
    };
    // Each bad include item or unknown instance is refused before any file is made; the path in
    // the error is shown with '/' even when given with '\\'.
    const Case cases[] = {
        {inst.id, {"../x"}, "unsafe path rejected: ../x"},
        {inst.id, {"config", "C:/Windows"}, "unsafe path rejected: C:/Windows"},
        {inst.id, {"config\\..\\.."}, "unsafe path rejected: config/../.."},
        {inst.id, {""}, "empty path rejected"},
        {inst.id, {"///"}, "empty path rejected"},
        {"no-such", {}, "instance no-such not found"},
    };
    for (const auto& c : cases) {
        auto target = scratch / "refused.mrpack";
        auto err = export_error(c.id, target, "1", c.include);
        // starts_with is used because the error may carry more text after the cause.
        EXPECT_TRUE(err.starts_with(c.error)) << err;
        EXPECT_FALSE(fs::exists(target)) << "nothing is created before the checks pass";
    }
    auto nowhere = scratch / "no/such/dir/p.mrpack";
    // The missing-folder text comes from the platform, so it is taken from pbtest.
    EXPECT_EQ(export_error(inst.id, nowhere, "1", {}), "creating " + nowhere.string() + ": " + pbtest::missing_folder());

    // Overlapping items: the second copy of a name is refused, and a failed
    // export leaves no file behind, nor a half-written one over an older pack.
    auto dup = scratch / "dup.mrpack";
    // "config" and "config/sub" both reach sub/b.cfg; the archive writer refuses the second copy
    // of the name.
    EXPECT_EQ(export_error(inst.id, dup, "1", {"config", "config/sub"}),
              "invalid Zip archive: Duplicate filename: overrides/config/sub/b.cfg");
    EXPECT_FALSE(fs::exists(dup));
    pbtest::write_file(dup, "an earlier pack");
    // A failed export leaves an existing pack exactly as it was.
    EXPECT_NE(export_error(inst.id, dup, "1", {"config", "config/sub"}), "ok");
    EXPECT_EQ(pbtest::read_file(dup), "an earlier pack");

    // A backslash item reaches the same folder; the name keeps it.
    auto bs = scratch / "bs.mrpack";
    ASSERT_EQ(export_error(inst.id, bs, "1", {"config\\sub"}), "ok");
    EXPECT_EQ(names(read_zip(bs)), (std::vector<std::string>{"modrinth.index.json", "overrides/config\\sub/b.cfg"}));
}

// The target is a regular file or a new name, never a place that blocks or a
// file of the launcher's own: nothing there changes, and the instance stays.
TEST_F(ExportTest, TargetsThatAreRefused) {
    auto inst = *pb::instances::create("Target", "1.21.1", "vanilla", std::nullopt, 2048);
    const auto root = pb::data_root();
    const auto record = root / "instances" / inst.id / "instance.json";
    const auto record_text = pbtest::read_file(record);
    fs::create_directories(scratch / "folder.mrpack");
    const std::string in_root = "that is inside the launcher's data folder; choose a place outside it";
    // Each target is refused with "creating <path>: " and a cause; a path that only reaches the
    // data folder through ".." is still inside it, and a directory gives the OS error text.
    std::vector<std::pair<fs::path, std::string>> cases = {
        {record, in_root},
        {root / "instances" / "new.mrpack", in_root},
        {root / "settings.json", in_root},
        {root / "instances" / inst.id / ".minecraft" / ".." / "instance.json", in_root},
        {scratch / "folder.mrpack", "Is a directory (os error 21)"},
    };
    // The names expected in scratch at the end: every target that exists there, plus old.mrpack,
    // and nothing left over by an export.
    std::vector<std::string> beside = {"folder.mrpack", "old.mrpack"};
    if (!pbtest::no_symlinks()) { // (not under Wine 8)
        fs::create_symlink(record, scratch / "link.mrpack");
        cases.push_back({scratch / "link.mrpack", in_root}); // a link is followed to what it names
        beside.push_back("link.mrpack");
        // The data folder reached through a link is the data folder.
        fs::create_directory_symlink(root, scratch / "data");
        cases.push_back({scratch / "data" / "instances" / inst.id / "instance.json", in_root});
        cases.push_back({scratch / "data" / "new.mrpack", in_root});
        beside.push_back("data");
        // A link to nothing is not written through, and stays as it is.
        fs::create_symlink(scratch / "missing.mrpack", scratch / "dangling.mrpack");
        fs::create_symlink("gone/missing.mrpack", scratch / "dangling-relative.mrpack");
        // An absolute broken link is reported with the path it names.
        cases.push_back({scratch / "dangling.mrpack", "that name is a broken link (to " +
                                                          pb::fs::path_to_utf8(scratch / "missing.mrpack") +
                                                          ", which does not exist); choose another name"});
        // A relative broken link is reported with its stored text, not with that text resolved
        // against scratch.
        cases.push_back({scratch / "dangling-relative.mrpack",
                         "that name is a broken link (to gone/missing.mrpack, which does not exist); choose another name"});
        beside.push_back("dangling.mrpack");
        beside.push_back("dangling-relative.mrpack");
    }
#ifndef _WIN32 // a FIFO, which Windows does not have
    const auto fifo = scratch / "fifo.mrpack";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({fifo, "not a regular file"});
    beside.push_back("fifo.mrpack");
#endif
    for (const auto& [target, cause] : cases)
        EXPECT_EQ(export_error(inst.id, target, "1", {}), "creating " + pb::fs::path_to_utf8(target) + ": " + cause);
    EXPECT_EQ(pbtest::read_file(record), record_text);
    EXPECT_FALSE(fs::exists(root / "instances" / "new.mrpack"));
    EXPECT_FALSE(fs::exists(root / "new.mrpack"));
    EXPECT_TRUE(pb::instances::load(inst.id).ok());

    // An existing pack is replaced whole and keeps its permissions; nothing
    // else appears beside it.
    auto old = scratch / "old.mrpack";
    pbtest::write_file(old, "an earlier pack");
    // Mode 0600 is set so that the replacement can be seen to keep it.
    fs::permissions(old, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(export_error(inst.id, old, "2", {}), "ok");
    EXPECT_EQ(names(read_zip(old)), std::vector<std::string>{"modrinth.index.json"});
#ifndef _WIN32 // (Windows keeps no such mode bits)
    EXPECT_EQ(fs::status(old).permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
    std::vector<std::string> present;
    for (const auto& e : fs::directory_iterator(scratch.path())) present.push_back(e.path().filename().string());
    std::sort(present.begin(), present.end());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(present, beside);
}

// A ':' after the drive makes a Windows name a stream of a file:
// "keep.mrpack:evil" is a hidden part of keep.mrpack, "name::$DATA" is name
// itself. Windows refuses such names for files; so does the export there.
TEST(ExportStreamNames, AColonAfterTheDriveNamesAStream) {
    const std::pair<const char*, bool> cases[] = {
        {R"(C:\Users\p\keep.mrpack:evil)", true},
        {R"(C:\Users\p\name::$DATA)", true},
        {"C:/Users/p/keep.mrpack:evil", true},
        {"keep.mrpack:evil", true},
        {R"(\\?\C:\p\a:b.mrpack)", true},
        {R"(\\server\share\a:b.mrpack)", true},
        {R"(\\?\UNC\server\share\a:b.mrpack)", true},
        {R"(C:\Users\p\pack.mrpack)", false},
        {"C:pack.mrpack", false}, // from the working folder of drive C
        {R"(\\?\C:\p\pack.mrpack)", false},
        {R"(\\.\C:\p\pack.mrpack)", false},
        {"//?/C:/p/pack.mrpack", false},
        {R"(\\?\UNC\server\share\pack.mrpack)", false},
        {R"(\\server\share\pack.mrpack)", false},
        {"pack.mrpack", false},
    };
    for (const auto& [path, stream] : cases) EXPECT_EQ(pb::modpack::names_a_stream(path), stream) << path;
}

// On Windows such a target is refused and the file it names stays as it
// was; on Linux ':' is a letter like any other.
TEST_F(ExportTest, StreamNamesAreRefusedOnWindows) {
    auto inst = *pb::instances::create("Streams", "1.21.1", "vanilla", std::nullopt, 2048);
    pbtest::write_file(scratch / "keep.mrpack", "the player's file");
    for (const char* name : {"keep.mrpack:evil", "keep.mrpack::$DATA"}) {
        const auto target = scratch / name;
#ifdef _WIN32
        EXPECT_EQ(export_error(inst.id, target, "1", {}),
                  "creating " + pb::fs::path_to_utf8(target) + ": a file name cannot contain ':'; choose another name");
#else
        // Off Windows the colon names are ordinary files; each is written and then removed so that
        // only keep.mrpack remains.
        ASSERT_EQ(export_error(inst.id, target, "1", {}), "ok") << name;
        EXPECT_EQ(names(read_zip(target)), std::vector<std::string>{"modrinth.index.json"}) << name;
        fs::remove(target);
#endif
    }
    EXPECT_EQ(pbtest::read_file(scratch / "keep.mrpack"), "the player's file");
    EXPECT_EQ(pbtest::names_in(scratch.path()), std::vector<std::string>{"keep.mrpack"});
}

// Whatever name the target has, the pack takes it: the file written under a
// name of its own first has one of fixed length.
TEST_F(ExportTest, TargetNamesUpToTheLongestAllowedAreWritten) {
    auto inst = *pb::instances::create("Long Names", "1.21.1", "vanilla", std::nullopt, 2048);
    // Each target name is length-7 'p' letters plus the 7 characters of ".mrpack", so the largest
    // case is 255 characters.
    for (size_t length : {size_t{200}, size_t{241}, size_t{248}, size_t{255}}) {
        const auto target = scratch / (std::string(length - 7, 'p') + ".mrpack");
        ASSERT_EQ(export_error(inst.id, target, "1", {}), "ok") << length;
        EXPECT_EQ(names(read_zip(target)), std::vector<std::string>{"modrinth.index.json"}) << length;
    }
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(scratch.path())) ++files;
    // Four packs and no temporary files left beside them.
    EXPECT_EQ(files, 4u); // nothing else was left beside them
}

// The pack is flushed to disk before it takes the target's name: a power cut
// never leaves an empty file where the player's earlier pack was.
TEST_F(ExportTest, ThePackIsOnDiskBeforeItTakesTheTargetsName) {
    auto inst = *pb::instances::create("Flushed", "1.21.1", "vanilla", std::nullopt, 2048);
    pbtest::write_file(game(inst) / "options.txt", "fov:90\n");
    const auto target = scratch / "flushed.mrpack";
    pbtest::write_file(target, "an earlier pack");
    // One record per flush of a pack: the file's id, its size at flush time, and whether the
    // target name already led to that file.
    struct Flush {
        pb::fs::FileId id;
        uint64_t size = 0;
        bool target_was_it = false;
    };
    std::vector<Flush> flushes;
    {
        // The callback runs inside the export under PackFlushes' lock; an ASSERT here returns only
        // from the lambda.
        PackFlushes watch([&](const pb::fs::Fd& f) {
            auto info = pb::fs::probe(f);
            ASSERT_TRUE(info) << info.error().to_string();
            auto there = pb::fs::probe(target);
            flushes.push_back({info->id, info->size, there && there->id == info->id});
        });
        ASSERT_EQ(export_error(inst.id, target, "1", {"options.txt"}), "ok");
    }
    auto written = pb::fs::probe(target);
    ASSERT_TRUE(written);
    // The final pack is found among the flushes by its file id, since earlier flushes may belong
    // to other files.
    auto flushed = std::find_if(flushes.begin(), flushes.end(), [&](const Flush& x) { return x.id == written->id; });
    ASSERT_NE(flushed, flushes.end()) << "the pack was never flushed";
    EXPECT_FALSE(flushed->target_was_it) << "flushed after it took the target's name";
    EXPECT_EQ(flushed->size, written->size) << "flushed before it was whole";
    EXPECT_EQ(names(read_zip(target)), (std::vector<std::string>{"modrinth.index.json", "overrides/options.txt"}));
}

// The folder that passed the data-folder check is the one the pack goes into:
// a link put in its place while the pack is written leads nowhere.
TEST_F(ExportTest, TheFolderCheckedIsTheFolderWrittenInto) {
    if (auto why = pbtest::no_symlinks()) GTEST_SKIP() << *why;
    auto inst = *pb::instances::create("Swapped", "1.21.1", "vanilla", std::nullopt, 2048);
    const auto folder = pb::data_root() / "instances" / inst.id;
    const auto record = pbtest::read_file(folder / "instance.json");
    fs::create_directories(scratch / "dir");
    bool swapped = false;
    {
        // On the first flush of the pack, scratch/dir is renamed away and a link into the instance
        // folder takes its name.
        PackFlushes watch([&](const pb::fs::Fd&) {
            // The swap is made only once; a second rename would find no dir to move.
            if (swapped) return;
            fs::rename(scratch / "dir", scratch / "dir-before");
            fs::create_directory_symlink(folder, scratch / "dir");
            swapped = true;
        });
        // The target is named instance.json, so a write through the link would overwrite the
        // instance record.
        EXPECT_EQ(export_error(inst.id, scratch / "dir" / "instance.json", "1", {}), "ok");
    }
    ASSERT_TRUE(swapped);
    EXPECT_EQ(pbtest::read_file(folder / "instance.json"), record);
    EXPECT_TRUE(pb::instances::load(inst.id).ok());
    // The pack lands in the folder that was checked, now named dir-before.
    EXPECT_EQ(names(read_zip(scratch / "dir-before" / "instance.json")), std::vector<std::string>{"modrinth.index.json"});
}

// A ticked item that is itself a link out of the instance packs nothing; a
// link that stays inside is followed.
TEST_F(ExportTest, TickedLinksOutOfTheInstanceAreNotPacked) {
    auto inst = *pb::instances::create("Linked", "1.21.1", "vanilla", std::nullopt, 2048);
    auto g = game(inst);
    pbtest::write_file(outside / "private/key.txt", "secret");
    pbtest::write_file(g / "real/a.cfg", "a");
    // config exists, empty, once the instance is created, so it is removed before a link can take
    // its name.
    fs::remove_all(g / "config"); // made empty with the instance
    if (auto why = pbtest::no_symlinks()) GTEST_SKIP() << *why;
    fs::create_symlink(outside / "private", g / "config");
    fs::create_symlink(outside / "private/key.txt", g / "options.txt");
    fs::create_symlink(g / "real", g / "kubejs");
    auto target = scratch / "linked.mrpack";
    ASSERT_EQ(export_error(inst.id, target, "1", {"config", "options.txt", "kubejs"}), "ok");
    // The two links leading outside pack nothing; kubejs leads to g/real, so its file is packed
    // under the link's name.
    EXPECT_EQ(names(read_zip(target)), (std::vector<std::string>{"modrinth.index.json", "overrides/kubejs/a.cfg"}));
}

// Names outside ASCII keep their letters: the target given as text, the packed
// overrides' names, and the pack read back in through the import command.
TEST_F(ExportTest, NamesOutsideAsciiKeepTheirLetters) {
    // Paths are built from UTF-8 text so that non-ASCII names come out the same on every platform.
    auto u = [](const char* text) { return pb::fs::path_from_utf8(text); };
    auto inst = *pb::instances::create("Accents", "1.21.1", "vanilla", std::nullopt, 2048);
    pbtest::write_file(game(inst) / u("config/Ünï/ß.cfg"), "cfg");
    auto target = scratch.path() / u("Pâck ü.mrpack");
    auto out = mrtest::invoke("modpack_export", {{"instance", inst.id}, {"path", pb::fs::path_to_utf8(target)},
                                                 {"versionName", "1"}, {"include", {"config"}}});
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(names(read_zip(target)), (std::vector<std::string>{"modrinth.index.json", "overrides/config/Ünï/ß.cfg"}));
    auto back = mrtest::invoke("modpack_import", {{"path", pb::fs::path_to_utf8(target)}});
    ASSERT_TRUE(back.ok) << back.error;
    // The import reply carries the new instance id.
    auto again = pb::instances::load(back.value["id"].get<std::string>());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(pbtest::read_file(game(*again) / u("config/Ünï/ß.cfg")), "cfg");
}

TEST_F(ExportTest, CommandArguments) {
    auto inst = *pb::instances::create("Cmd", "1.21.1", "vanilla", std::nullopt, 2048);
    auto target = scratch / "cmd.mrpack";
    auto ok = mrtest::invoke("modpack_export", {{"instance", inst.id}, {"path", target.string()}, {"versionName", "3"},
                                                {"include", Value::array()}});
    ASSERT_TRUE(ok.ok) << ok.error;
    // A successful export returns null as its value.
    EXPECT_TRUE(ok.value.is_null());
    EXPECT_TRUE(fs::exists(target));
    // The include argument is required even when nothing else is ticked, and the error names it.
    auto bad = mrtest::invoke("modpack_export", {{"instance", inst.id}, {"path", target.string()}, {"versionName", "3"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("include"), std::string::npos) << bad.error;
}

} // namespace
} // namespace packtest
