// Names and paths a player or a pack can give, through the command runner:
// names ending in dots or spaces, every device name of Windows in any case
// with and without an extension, names of a pack that differ only in case, a
// data root written with a trailing separator, paths past 300 characters, and
// folders that are links. Each case checks that the right file was touched
// and nothing beside it. Under Wine, which makes no Windows links, a Unix
// link stands in for a junction.
#include <map>

#include "core/fs.hpp"
#include "helpers.hpp"
#include "modpack/pack_builder.hpp"
#include "support/https_server.hpp"
#include "support/runner_session.hpp"

using namespace itest;
using pbtest::RunnerSession;
using pbtest::TempDir;
namespace pfs = pb::fs;

namespace {

fs::path at(const fs::path& dir, const std::string& name) { return dir / pfs::path_from_utf8(name); }

void put(const fs::path& p, const std::string& text) {
    auto st = pfs::write_atomic(p, text, ".tmp");
    ASSERT_TRUE(st) << pfs::path_to_utf8(p) << ": " << st.error().to_string();
}

// Every device name of Windows, by turns in upper, lower and mixed case.
std::vector<std::string> device_names() {
    std::vector<std::string> names = {"CON", "PRN", "AUX", "NUL"};
    for (int i = 1; i <= 9; ++i) {
        names.push_back("COM" + std::to_string(i));
        names.push_back("LPT" + std::to_string(i));
    }
    for (size_t i = 0; i < names.size(); ++i) {
        auto& n = names[i];
        for (size_t c = (i % 3 == 2 ? 1 : 0); i % 3 != 0 && c < n.size(); ++c)
            n[c] = static_cast<char>(std::tolower(static_cast<unsigned char>(n[c])));
    }
    return names;
}

// What lies below `dir`: each file's bytes by its relative path, and
// "<link>" for a link (never entered). Read through the file layer, which
// names every entry as it is.
using Tree = std::map<std::string, std::string>;
void walk(const fs::path& dir, const std::string& prefix, Tree& out) {
    auto entries = pfs::list_dir(dir);
    if (!entries) return;
    for (const auto& e : *entries) {
        const std::string rel = prefix.empty() ? e.name : prefix + "/" + e.name;
        if (e.kind == pfs::Kind::Link) out[rel] = "<link>";
        else if (e.kind == pfs::Kind::Dir) walk(at(dir, e.name), rel, out);
        else out[rel] = pfs::read_file(at(dir, e.name)).value_or("<unreadable>");
    }
}
Tree tree(const fs::path& dir) {
    Tree out;
    walk(dir, "", out);
    return out;
}
// The tree without the entries below (or at) `rel`.
Tree without(Tree t, const std::string& rel) {
    std::erase_if(t, [&](const auto& kv) { return kv.first == rel || kv.first.starts_with(rel + "/"); });
    return t;
}

Json content_entry(const std::string& kind, const std::string& filename, bool enabled) {
    return Json({{"kind", kind}, {"filename", filename}, {"title", filename}, {"enabled", enabled}});
}

bool has_entry(const Json& instance, const std::string& filename) {
    for (const auto& e : instance["content"])
        if (e["filename"] == filename) return true;
    return false;
}

// An instance record written straight into its folder (any name, any length).
void plant_instance(const fs::path& home, const std::string& id, Json content = Json::array()) {
    Json j = {{"id", id},         {"name", id},        {"gameVersion", "1.21.1"}, {"loader", "fabric"},
              {"memoryMb", 2048}, {"created", 1000}, {"content", std::move(content)}};
    put(at(home / "instances", id) / "instance.json", j.dump(2));
    ASSERT_TRUE(pfs::create_dirs(at(home / "instances", id) / ".minecraft"));
}

std::string err_of(const Json& reply) { return reply.contains("err") ? reply["err"].get<std::string>() : ""; }

} // namespace

TEST(PlayerNames, EachContentNameRemovesItsOwnFileOnly) {
    TempDir home;
    // A file whose name Windows would make of each hard name (trimmed, or the
    // device itself) sits beside it and must stay.
    struct Row {
        std::string kind, filename;
        bool enabled;
    };
    std::vector<Row> rows = {{"mod", "keep.jar.", true}, {"mod", "keep.jar ", true}, {"mod", "keep.jar. .", false}};
    const auto devices = device_names();
    for (size_t i = 0; i < devices.size(); ++i) {
        rows.push_back({"resourcepack", devices[i], i % 2 == 0}); // a pack folder named like the device
        rows.push_back({"mod", devices[i] + ".jar", i % 2 == 1});
    }
    Json content = Json::array({content_entry("mod", "keep.jar", true)});
    for (const auto& r : rows) content.push_back(content_entry(r.kind, r.filename, r.enabled));
    plant_instance(home.path(), "a", content);
    const auto game = home / "instances" / "a" / ".minecraft";
    put(game / "mods" / "keep.jar", "the kept mod");
    std::map<std::string, std::string> on_disk; // entry -> its path below the game folder
    for (const auto& r : rows) {
        const std::string folder = r.kind == "mod" ? "mods" : "resourcepacks";
        const std::string name = r.enabled ? r.filename : r.filename + ".disabled";
        on_disk[r.filename] = folder + "/" + name;
        if (r.kind == "mod") put(at(game / folder, name), "mod " + r.filename);
        else put(at(at(game / folder, name), "assets"), "pack " + r.filename);
    }
    put(home / "outside" / "keep.jar", "outside");
    const Tree outside = tree(home / "outside");

    RunnerSession session({home.path()});
    Tree want = tree(game);
    int id = 0;
    for (const auto& r : rows) {
        auto reply = session.call(++id, "remove_content", {{"id", "a"}, {"kind", r.kind}, {"filename", r.filename}});
        ASSERT_TRUE(reply.contains("ok")) << r.filename << ": " << pb::json::compact(reply);
        EXPECT_FALSE(has_entry(reply["ok"], r.filename)) << r.filename;
        EXPECT_TRUE(has_entry(reply["ok"], "keep.jar")) << r.filename;
        want = without(want, on_disk[r.filename]);
        EXPECT_EQ(tree(game), want) << "after removing " << r.kind << " \"" << r.filename << "\"";
    }
    EXPECT_EQ(tree(game)["mods/keep.jar"], "the kept mod");
    EXPECT_EQ(tree(home / "outside"), outside);
}

TEST(PlayerNames, InstancesNamedLikeDevicesAreMadeListedAndDeleted) {
    TempDir home;
    const auto devices = device_names();
    for (const auto& d : devices) plant_instance(home.path(), d);
    plant_instance(home.path(), "kept");
    put(home / "instances" / "kept" / ".minecraft" / "options.txt", "fov:80\n");
    RunnerSession session({home.path()});
    auto listed = session.call(1, "list_instances");
    ASSERT_TRUE(listed.contains("ok")) << pb::json::compact(listed);
    EXPECT_EQ(listed["ok"].size(), devices.size() + 1);
    int id = 1;
    auto left = devices;
    for (const auto& d : devices) {
        auto reply = session.call(++id, "delete_instance", {{"id", d}});
        EXPECT_TRUE(reply.contains("ok")) << d << ": " << pb::json::compact(reply);
        left.erase(std::find(left.begin(), left.end(), d));
        std::set<std::string> want(left.begin(), left.end());
        want.insert("kept");
        EXPECT_EQ(pbtest::instance_folders(home.path()), want) << "after deleting " << d;
    }
    EXPECT_EQ(pfs::read_file(home / "instances" / "kept" / ".minecraft" / "options.txt").value_or(""), "fov:80\n");
}

TEST(PlayerNames, ScreenshotsNamedLikeDevicesAreListedAndDeletedOneByOne) {
    TempDir home;
    plant_instance(home.path(), "shots");
    const auto shots = home / "instances" / "shots" / ".minecraft" / "screenshots";
    std::vector<std::string> names = {"keep.png"};
    for (const auto& d : device_names()) names.push_back(d + ".png");
    for (const auto& n : names) put(at(shots, n), "png " + n);
    put(at(shots, "keep.png."), "not a png name"); // never listed, never touched
    RunnerSession session({home.path()});
    auto listed = session.call(1, "list_screenshots");
    ASSERT_TRUE(listed.contains("ok")) << pb::json::compact(listed);
    std::map<std::string, std::string> path_of;
    for (const auto& row : listed["ok"]) path_of[row["fileName"]] = row["path"];
    ASSERT_EQ(path_of.size(), names.size());
    Tree want = tree(shots);
    int id = 1;
    for (const auto& n : names) {
        ASSERT_TRUE(path_of.count(n)) << n;
        std::string path = path_of[n];
        // Windows compares names regardless of case: the path written in
        // another case is the same file.
        if (pbtest::kWindows && n == "keep.png")
            std::transform(path.begin(), path.end(), path.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
        auto reply = session.call(++id, "delete_screenshot", {{"path", path}});
        EXPECT_TRUE(reply.contains("ok")) << n << ": " << pb::json::compact(reply);
        want.erase(n);
        EXPECT_EQ(tree(shots), want) << "after deleting " << n;
    }
    EXPECT_EQ(tree(shots), (Tree{{"keep.png.", "not a png name"}}));
}

TEST(PlayerNames, ADataFolderWrittenWithATrailingSeparatorIsLockedAsItself) {
    TempDir t;
    const auto plain = t / "Data";
    const auto trailing = pfs::path_from_utf8(pfs::path_to_utf8(plain) + pbtest::kSeparator);
    RunnerSession first({trailing});
    auto settings = first.call(1, "get_settings");
    ASSERT_TRUE(settings.contains("ok")) << pb::json::compact(settings);
    if (pbtest::kWindows) {
        EXPECT_TRUE(pfs::exists(plain / ".lock")); // the lock file inside the folder
    }
    for (const auto& spelled : {plain, trailing}) {
        auto second = pbtest::run_cmd({spelled}, {invocation(1, "get_settings")});
        EXPECT_NE(second.exit_code, 0) << pfs::path_to_utf8(spelled);
        EXPECT_EQ(second.reply(1), nullptr);
        EXPECT_NE(second.stderr_text.find("Pebblehorn is already running"), std::string::npos) << second.stderr_text;
    }
}

TEST(PlayerNames, PathsPastThreeHundredCharactersAreHandled) {
    TempDir home;
    const std::string id(150, 'i');
    const std::string mod = std::string(100, 'm') + ".jar";
    plant_instance(home.path(), id, Json::array({content_entry("mod", mod, true)}));
    const auto mods = at(home / "instances", id) / ".minecraft" / "mods";
    put(at(mods, mod), "long mod");
    put(at(mods, "short.jar"), "short mod");
    ASSERT_GT(pfs::path_to_utf8(at(mods, mod)).size(), 300u);
    RunnerSession session({home.path()});
    auto removed = session.call(1, "remove_content", {{"id", id}, {"kind", "mod"}, {"filename", mod}});
    ASSERT_TRUE(removed.contains("ok")) << pb::json::compact(removed);
    EXPECT_EQ(tree(mods), (Tree{{"short.jar", "short mod"}}));
    auto deleted = session.call(2, "delete_instance", {{"id", id}});
    EXPECT_TRUE(deleted.contains("ok")) << pb::json::compact(deleted);
    EXPECT_EQ(pbtest::instance_folders(home.path()), std::set<std::string>{});
}

TEST(PlayerNames, AScreenshotsFolderThatIsALinkGivesNothingOutsideAway) {
    TempDir home;
    plant_instance(home.path(), "linked");
    put(home / "outside" / "shots" / "a.png", "outside png");
    const auto game = home / "instances" / "linked" / ".minecraft";
    if (auto why = pbtest::link_folder(home / "outside" / "shots", game / "screenshots")) GTEST_SKIP() << *why;
    RunnerSession session({home.path()});
    auto reply = session.call(1, "delete_screenshot", {{"path", pfs::path_to_utf8(game / "screenshots" / "a.png")}});
    EXPECT_EQ(err_of(reply), "path is outside the Pebblehorn folder") << pb::json::compact(reply);
    EXPECT_EQ(tree(home / "outside"), (Tree{{"shots/a.png", "outside png"}}));
    pbtest::remove_folder_link(game / "screenshots");
}

TEST(PlayerNames, ALinkedPackFolderGoesItselfNeverWhatItPointsAt) {
    TempDir home;
    plant_instance(home.path(), "packs", Json::array({content_entry("resourcepack", "linked", true)}));
    put(home / "outside" / "pack" / "pack.mcmeta", "outside pack");
    const auto game = home / "instances" / "packs" / ".minecraft";
    put(game / "resourcepacks" / "own.zip", "own pack");
    if (auto why = pbtest::link_folder(home / "outside" / "pack", game / "resourcepacks" / "linked")) GTEST_SKIP() << *why;
    const Tree outside = tree(home / "outside");
    RunnerSession session({home.path()});
    auto removed = session.call(1, "remove_content", {{"id", "packs"}, {"kind", "resourcepack"}, {"filename", "linked"}});
    EXPECT_EQ(tree(home / "outside"), outside);
    if (pbtest::under_wine()) {
        // Wine acts on what a Unix link points at, so the link is refused and stays.
        EXPECT_TRUE(removed.contains("err")) << pb::json::compact(removed);
        EXPECT_EQ(tree(game / "resourcepacks"), (Tree{{"linked", "<link>"}, {"own.zip", "own pack"}}));
    } else {
        EXPECT_TRUE(removed.contains("ok")) << pb::json::compact(removed);
        EXPECT_EQ(tree(game / "resourcepacks"), (Tree{{"own.zip", "own pack"}}));
    }
    // Deleting the whole instance leaves the linked folder too.
    auto deleted = session.call(2, "delete_instance", {{"id", "packs"}});
    if (pbtest::under_wine()) {
        // The instance leaves the list; the link Wine cannot remove is named,
        // and stays in the marked folder the next start clears.
        EXPECT_NE(err_of(deleted).find("linked"), std::string::npos) << pb::json::compact(deleted);
        const auto left = pbtest::instance_folders(home.path());
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left.begin()->rfind(".delete-", 0), 0u) << *left.begin();
    } else {
        EXPECT_TRUE(deleted.contains("ok")) << pb::json::compact(deleted);
        EXPECT_EQ(pbtest::instance_folders(home.path()), std::set<std::string>{});
    }
    session.finish();
    EXPECT_EQ(tree(home / "outside"), outside);
    if (pbtest::under_wine()) {
        auto left = pfs::list_dir(home / "instances");
        for (const auto& e : left ? *left : std::vector<pfs::DirEntry>{})
            pbtest::remove_folder_link(home / "instances" / e.name / ".minecraft" / "resourcepacks" / "linked");
    }
}

// A game folder from a file system that tells names apart by case (on Linux,
// or a folder Wine's Unix side made) holding mods that differ only in case:
// where the new instance's file system would take them for one file the
// import is refused before anything is made; elsewhere both are copied.
TEST(PlayerNames, ImportedFilesThatWouldBeOneFileAreRefusedWhereTheyWould) {
    pbtest::HttpsServer server; // the catalogue lookup reaches nothing real
    TempDir home, work;
    const auto source = work / "game";
    fs::create_directories(source / "mods");
    for (const auto& [name, text] : {std::pair{"Twin.jar", "first mod"}, std::pair{"twin.jar", "second mod"}}) {
        auto why = pbtest::write_unix_file(source / "mods", name, text);
        if (why) GTEST_SKIP() << *why;
    }
    ASSERT_EQ(tree(source), (Tree{{"mods/Twin.jar", "first mod"}, {"mods/twin.jar", "second mod"}}));
    const Json request = {{"gameDir", pfs::path_to_utf8(source)}, {"name", "Twins"}, {"gameVersion", "1.21.1"},
                          {"loader", "fabric"}, {"loaderVersion", "0.16.9"}, {"include", {"mods"}}};
    auto reply = pbtest::call_cmd({home.path(), server.runner_args(), {}}, "import_instance", {{"request", request}});
    if (pbtest::kWindows) {
        EXPECT_EQ(err_of(reply), "the folder's files mods/Twin.jar and mods/twin.jar would land on the same file")
            << pb::json::compact(reply);
        EXPECT_EQ(tree(home / "instances"), Tree{}); // nothing made, not even a private folder
    } else {
        ASSERT_TRUE(reply.contains("ok")) << pb::json::compact(reply);
        const auto game = at(home / "instances", reply["ok"]["id"].get<std::string>()) / ".minecraft";
        EXPECT_EQ(tree(game / "mods"), (Tree{{"Twin.jar", "first mod"}, {"twin.jar", "second mod"}}));
    }
    EXPECT_EQ(tree(source), (Tree{{"mods/Twin.jar", "first mod"}, {"mods/twin.jar", "second mod"}}));
}

TEST(PlayerNames, PackFilesThatWouldBeOneFileAreRefusedWhereTheyWould) {
    pbtest::HttpsServer server;
    TempDir home, work;
    auto upper = packtest::cdn_file(server, "mods/Twin.jar", "first mod");
    auto lower = packtest::cdn_file(server, "mods/twin.jar", "second mod");
    struct Case {
        std::string name;
        pb::Value files;
        std::vector<packtest::Entry> overrides;
        std::string both; // the two paths the refusal names
    };
    std::vector<Case> cases = {
        {"Files Pack", pb::Value::array({upper, lower}), {}, "mods/Twin.jar and mods/twin.jar"},
        {"Overrides Pack", pb::Value::array(), {{"overrides/config/A.txt", "a"}, {"overrides/config/a.txt", "b"}},
         "overrides/config/A.txt and overrides/config/a.txt"},
    };
    int id = 0;
    for (const auto& c : cases) {
        auto pack = work / (c.name + ".mrpack");
        std::vector<packtest::Entry> entries = {{"modrinth.index.json", packtest::index_doc(c.name, c.files).dump()}};
        entries.insert(entries.end(), c.overrides.begin(), c.overrides.end());
        packtest::write_zip(pack, entries);
        auto reply = pbtest::call_cmd({home.path(), server.runner_args(), {}}, "modpack_import",
                                      {{"path", pfs::path_to_utf8(pack)}});
        ++id;
        if (pbtest::kWindows) {
            EXPECT_NE(err_of(reply).find("the pack's files " + c.both + " would land on the same file"),
                      std::string::npos)
                << pb::json::compact(reply);
            EXPECT_EQ(pbtest::instance_folders(home.path()), std::set<std::string>{}); // nothing made
            continue;
        }
        ASSERT_TRUE(reply.contains("ok")) << pb::json::compact(reply);
        const auto game = at(home / "instances", reply["ok"]["id"].get<std::string>()) / ".minecraft";
        if (c.overrides.empty()) {
            EXPECT_EQ(tree(game / "mods"), (Tree{{"Twin.jar", "first mod"}, {"twin.jar", "second mod"}}));
            EXPECT_TRUE(has_entry(reply["ok"], "Twin.jar"));
            EXPECT_TRUE(has_entry(reply["ok"], "twin.jar"));
        } else {
            EXPECT_EQ(tree(game / "config"), (Tree{{"A.txt", "a"}, {"a.txt", "b"}}));
        }
    }
}
