// get_instance's content rescan: hand-dropped files, deleted files, the
// ".disabled" twins, and a save only when something changed.
#include <map>

#include "helpers.hpp"
#include "instances/instance.hpp"

using namespace itest;
using pbtest::TempDir;

namespace {

Json recorded_entry(const std::string& kind, const std::string& filename, const std::string& title, Json extra = Json::object()) {
    Json e = {{"kind", kind}, {"filename", filename}, {"title", title}};
    for (auto& [k, v] : extra.items()) e[k] = v;
    return e;
}

std::vector<std::string> titles(const Json& inst) {
    std::vector<std::string> out;
    for (const auto& e : inst["content"]) out.push_back(e["title"].get<std::string>() + (e["enabled"] ? "" : " (off)"));
    return out;
}

Json get(const TempDir& home, const std::string& id, size_t* events = nullptr) {
    auto run = pbtest::run_cmd({home.path()}, {invocation(1, "get_instance", Json({{"id", id}}))});
    if (events) *events = changed_before_reply(run, 1).size();
    return run.reply(1)->at("ok");
}

} // namespace

TEST(Rescan, FindsDroppedFilesAndForgetsDeletedOnes) {
    TempDir home;
    write_instance(home, "a", Json({{"content", {recorded_entry("mod", "gone.jar", "Gone", {{"projectId", "P"}})}}}));
    auto game = game_dir(home, "a");
    for (const char* f : {"mods/sodium.jar", "mods/Upper.JAR", "mods/notes.zip", "mods/off.jar.disabled",
                          "resourcepacks/pack.zip.zip", "resourcepacks/mixed.jar.zip", "resourcepacks/readme.txt",
                          "shaderpacks/bsl.zip"})
        pbtest::write_file(game / f, "x");
    fs::create_directories(game / "resourcepacks/Folder Pack");
    fs::create_directories(game / "mods/folder-mod");
    fs::create_directories(game / "mods/dir.jar");
    // An install's own folder beside what it places on another disk: never content.
    fs::create_directories(game / "resourcepacks/.pebblehorn-install-4242-abc123");
    pbtest::make_symlink(game / "mods/sodium.jar", game / "mods/linked.jar"); // never listed, made or not

    size_t events = 0;
    auto inst = get(home, "a", &events);
    EXPECT_EQ(events, 1u);
    EXPECT_EQ(titles(inst), (std::vector<std::string>{"bsl", "dir", "Folder Pack", "mixed.jar", "off (off)", "pack",
                                                      "sodium", "Upper.JAR"}));
    EXPECT_EQ(stored(home, "a")["content"], inst["content"]);
    const Json& sodium = inst["content"][6];
    EXPECT_EQ(sodium, Json::parse(R"({"kind":"mod","filename":"sodium.jar","title":"sodium","projectId":null,
        "versionId":null,"versionNumber":null,"sha1":null,"sha512":null,"size":null,"downloadUrl":null,"iconUrl":null,
        "incompatible":[],"world":null,"fromPack":false,"enabled":true})"));

    // Unchanged folders: no save, no event.
    auto before = fs::last_write_time(instance_dir(home, "a") / "instance.json");
    EXPECT_EQ(get(home, "a", &events), inst);
    EXPECT_EQ(events, 0u);
    EXPECT_EQ(fs::last_write_time(instance_dir(home, "a") / "instance.json"), before);

    fs::remove(game / "mods/sodium.jar");
    fs::rename(game / "mods/off.jar.disabled", game / "mods/off.jar");
    EXPECT_EQ(titles(get(home, "a", &events)),
              (std::vector<std::string>{"bsl", "dir", "Folder Pack", "mixed.jar", "off", "pack", "Upper.JAR"}));
    EXPECT_EQ(events, 1u);
}

TEST(Rescan, EnabledFileWinsOverItsDisabledTwin) {
    TempDir home;
    write_instance(home, "a", Json({{"content", {recorded_entry("mod", "x.jar", "X", {{"enabled", false}})}}}));
    pbtest::write_file(game_dir(home, "a") / "mods/x.jar.disabled", "old");
    pbtest::write_file(game_dir(home, "a") / "mods/x.jar", "new");
    pbtest::write_file(game_dir(home, "a") / "mods/y.jar.disabled", "old");
    pbtest::write_file(game_dir(home, "a") / "mods/y.jar", "new");
    auto inst = get(home, "a");
    EXPECT_EQ(titles(inst), (std::vector<std::string>{"X", "y"}));
}

// The rule must hold whichever of the two files the folder lists first. The
// order is the file system's own, so pairs are added until the listing the
// rescan will read shows both orders, for recorded entries and for new ones.
TEST(Rescan, EnabledFileWinsInEitherListingOrder) {
    TempDir home;
    write_instance(home, "a");
    auto mods = game_dir(home, "a") / "mods";
    fs::create_directories(mods);
    // Per pair: was the ".disabled" twin listed before the enabled file?
    auto disabled_listed_first = [&] {
        std::map<std::string, bool> first;
        for (const auto& e : fs::directory_iterator(mods)) {
            std::string name = e.path().filename().string(), base = name;
            bool off = name.ends_with(".disabled");
            if (off) base.resize(name.size() - 9);
            first.emplace(base, off); // the first sighting of the pair stays
        }
        return first;
    };
    auto both_orders = [](const std::map<std::string, bool>& first, bool recorded) {
        bool seen[2] = {false, false};
        for (const auto& [base, off] : first)
            if ((base[0] == 'r') == recorded) seen[off] = true;
        return seen[0] && seen[1];
    };
    Json content = Json::array();
    std::map<std::string, bool> first;
    for (int i = 0; i < 64 && !(both_orders(first, true) && both_orders(first, false)); ++i) {
        // Alternate the creation order too, for file systems that list in it.
        for (const char* prefix : {"r", "n"}) {
            std::string base = prefix + std::to_string(i) + ".jar";
            std::vector<std::string> files = {base, base + ".disabled"};
            if (i % 2) std::swap(files[0], files[1]);
            for (const auto& f : files) pbtest::write_file(mods / f, f);
            if (*prefix == 'r') content.push_back(recorded_entry("mod", base, base, {{"enabled", false}}));
        }
        first = disabled_listed_first();
    }
#ifdef _WIN32
    // Windows lists a folder in name order: a name before its ".disabled" twin.
    if (!(both_orders(first, true) && both_orders(first, false))) GTEST_SKIP() << "the listing never showed both orders";
#endif
    ASSERT_TRUE(both_orders(first, true) && both_orders(first, false)) << "the listing never showed both orders";
    write_instance(home, "a", Json({{"content", content}}));

    auto inst = get(home, "a");
    ASSERT_EQ(inst["content"].size(), first.size());
    for (const auto& e : inst["content"]) {
        std::string name = e["filename"];
        EXPECT_TRUE(e["enabled"]) << name << (first[name] ? ": twin listed first" : ": listed before its twin");
    }
    for (const auto& [base, off] : first) {
        EXPECT_EQ(pbtest::read_file(mods / base), base);
        EXPECT_EQ(pbtest::read_file(mods / (base + ".disabled")), base + ".disabled");
    }
}

TEST(Rescan, DataPacksStayWhileTheirFileExistsAndTitlesSortStably) {
    TempDir home;
    write_instance(home, "a", Json({{"content",
                                     {recorded_entry("resourcepack", "b.zip", "beta"), recorded_entry("resourcepack", "A.zip", "Alpha"),
                                      recorded_entry("resourcepack", "a.zip", "alpha"),
                                      recorded_entry("datapack", "dp.zip", "Data", {{"world", "World 1"}}),
                                      recorded_entry("datapack", "lost.zip", "Lost", {{"world", "World 1"}})}}}));
    auto game = game_dir(home, "a");
    for (const char* f : {"resourcepacks/b.zip", "resourcepacks/A.zip", "resourcepacks/a.zip",
                          "saves/World 1/datapacks/dp.zip", "saves/World 1/datapacks/new.zip"})
        pbtest::write_file(game / f, "x");
    auto inst = get(home, "a");
    auto t = titles(inst);
    // a.zip and A.zip may be listed in any order; the two equal keys keep their list order.
    EXPECT_EQ(t, (std::vector<std::string>{"Alpha", "alpha", "beta", "Data"}));
}

// A name that is not valid UTF-8 is recorded as text with the replacement
// character, once: the next rescan finds the same entry and writes nothing.
TEST(Rescan, NameThatIsNotUtf8IsRecordedOnce) {
    TempDir home;
    write_instance(home, "a");
#ifdef _WIN32
    // Windows names are UTF-16: a lone surrogate is what cannot become UTF-8.
    auto odd = game_dir(home, "a") / "mods" / std::wstring(L"m\xD800.jar");
#else
    auto odd = game_dir(home, "a") / "mods" / "m\xfe.jar";
#endif
    pbtest::write_file(odd, "x");
    if (!fs::exists(odd)) GTEST_SKIP() << "no file of that name can be made here";
    size_t events = 0;
    auto first = get(home, "a", &events);
    EXPECT_EQ(events, 1u);
    ASSERT_EQ(first["content"].size(), 1u);
    EXPECT_EQ(first["content"][0]["filename"], "m\xef\xbf\xbd.jar");
    auto second = get(home, "a", &events);
    EXPECT_EQ(events, 0u);
    EXPECT_EQ(second["content"], first["content"]);
}

TEST(Rescan, RecordedEntriesStayWhileTheirFileOrTwinCanBeReached) {
    TempDir home;
    Json content = {recorded_entry("mod", "kept.jar", "a kept"),
                    recorded_entry("mod", "off.jar", "b off"),
                    recorded_entry("mod", "lost.jar", "c lost"),
                    recorded_entry("resourcepack", "folderpack", "d folder pack"),
                    recorded_entry("shader", "linked.zip", "e through a link"),
                    recorded_entry("mod", "dangling.jar", "f dangling link"),
                    recorded_entry("datapack", "dp.zip", "g data pack without world"),
                    recorded_entry("datapack", "dp.zip", "h data pack of a missing world", {{"world", "Gone"}}),
                    recorded_entry("other", "x.jar", "i other kind in mods"),
                    recorded_entry("mod", "sub/inner.jar", "j nested name"),
                    recorded_entry("mod", "", "k empty name")};
    write_instance(home, "a", Json({{"content", content}}));
    auto game = game_dir(home, "a");
    for (const char* f : {"mods/kept.jar", "mods/off.jar.disabled", "target.zip", "datapacks/dp.zip", "mods/x.jar",
                          "mods/sub/inner.jar"})
        pbtest::write_file(game / f, "x");
    fs::create_directories(game / "resourcepacks/folderpack");
    fs::create_directories(game / "shaderpacks");
    // Where no link can be made (Wine 8), the entry kept through one is lost like any other.
    bool linked = pbtest::make_symlink(game / "target.zip", game / "shaderpacks/linked.zip");
    pbtest::make_symlink(game / "missing.jar", game / "mods/dangling.jar");
    std::vector<std::string> kept = {"a kept", "b off (off)", "d folder pack", "e through a link",
                                     "g data pack without world", "i other kind in mods", "j nested name",
                                     "k empty name", "x"};
    if (!linked) kept.erase(kept.begin() + 3);
    EXPECT_EQ(titles(get(home, "a")), kept);
}
