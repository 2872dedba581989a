// The launcher's shipped resource packs at launch: their files in resourcepacks
// and their entries in options.txt, through the launch's own steps.
#include <gtest/gtest.h>

#include <functional>

#include "launch/launch.hpp"
#include "launch/shipped_packs.hpp"
#include "support/game_layout.hpp"
#include "support/testing.hpp"

using namespace pb;
using namespace pb::launch;
namespace stdfs = std::filesystem;

namespace {

const std::string kUi = "ui pack bytes", kBrindle = "brindle bytes";

struct Run {
    Status status;
    std::string options; // options.txt afterwards ("(none)" when there is none)
};

// The two steps as the launch runs them, with `shipped` as the resource folder's packs.
Run run_pack_steps(const Instance& instance, const stdfs::path& shipped) {
    auto options = *options::path(instance.id);
    Run r;
    auto entries = place_shipped_packs(instance, shipped);
    r.status = entries ? list_shipped_packs(instance, *entries) : Status(std::move(entries).error());
    std::error_code ec;
    r.options = stdfs::exists(options, ec) ? pbtest::read_file(options) : "(none)";
    return r;
}

} // namespace

TEST(ShippedPacks, FilesAndOptionEntriesTable) {
    pbtest::TempDir shipped;
    pbtest::write_file(shipped / "Pebblehorn-UI.zip", kUi);
    pbtest::write_file(shipped / "BrindlePack.zip", kBrindle);
    const std::string both_on = "resourcePacks:[\"vanilla\",\"file/Pebblehorn-UI.zip\",\"file/BrindlePack.zip\"]\n";
    struct Case {
        std::string name;
        std::function<void(Instance&)> flags;
        std::optional<std::string> before; // options.txt; nullopt: no file
        std::string after;
        bool ui_file, brindle_file; // in resourcepacks afterwards
        bool resolved = true;       // the resource folder was found
    };
    const Case cases[] = {
        {"no key, both off", [](Instance&) {}, "fov:0.5\n", "fov:0.5\nresourcePacks:[\"vanilla\"]\n", false, false},
        {"no file, both off", [](Instance&) {}, std::nullopt, "resourcePacks:[\"vanilla\"]\n", false, false},
        {"ui on: the old title-screen pack goes in any letter case",
         [](Instance& i) { i.pebblehornMod = true; },
         "resourcePacks:[\"vanilla\",\"file/fernbrook-ui.ZIP\"]\nhideSplashTexts:false\n",
         "resourcePacks:[\"vanilla\",\"file/Pebblehorn-UI.zip\"]\nhideSplashTexts:true\n"
         "darkMojangStudiosBackground:true\n",
         true, false},
        {"both on, nothing listed yet",
         [](Instance& i) {
             i.uiPack = true;
             i.brindlePack = true;
         },
         "resourcePacks:[]\n",
         both_on + "hideSplashTexts:true\ndarkMojangStudiosBackground:true\n", true, true},
        {"brindle switched off: unlisted and removed", [](Instance& i) { i.uiPack = true; }, both_on,
         "resourcePacks:[\"vanilla\",\"file/Pebblehorn-UI.zip\"]\nhideSplashTexts:true\n"
         "darkMojangStudiosBackground:true\n",
         true, false},
        {"uiPack false wins over the client mod",
         [](Instance& i) {
             i.pebblehornMod = true;
             i.uiPack = false;
             i.brindlePack = true;
         },
         both_on, "resourcePacks:[\"vanilla\",\"file/BrindlePack.zip\"]\n", false, true},
        {"ui on, resource folder not found: its entry stays as it was, the options are set",
         [](Instance& i) { i.clientEdition = true; }, "resourcePacks:[\"vanilla\"]\n",
         "resourcePacks:[\"vanilla\"]\nhideSplashTexts:true\ndarkMojangStudiosBackground:true\n", true, false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Instance instance = pbtest::new_instance("Packs " + std::to_string(++n), "1.21.1", "vanilla");
        instance.pebblehornMod = false; // every pack off unless the case switches it on
        c.flags(instance);
        const auto game = *instances::game_dir(instance.id);
        // Files of an earlier launch, to be kept or removed.
        pbtest::write_file(game / "resourcepacks" / "Pebblehorn-UI.zip", kUi);
        pbtest::write_file(game / "resourcepacks" / "BrindlePack.zip", kBrindle);
        if (c.before) pbtest::write_file(game / "options.txt", *c.before);
        auto r = run_pack_steps(instance, c.resolved ? shipped.path() : stdfs::path());
        ASSERT_TRUE(r.status) << r.status.error().to_string();
        EXPECT_EQ(r.options, c.after);
        EXPECT_EQ(stdfs::exists(game / "resourcepacks" / "Pebblehorn-UI.zip"), c.ui_file);
        EXPECT_EQ(stdfs::exists(game / "resourcepacks" / "BrindlePack.zip"), c.brindle_file);
    }
}

// A second launch with the same flags and files writes options.txt no more
// and copies no pack again; a pack of another size is copied afresh.
TEST(ShippedPacks, ASecondLaunchChangesNothing) {
    pbtest::TempDir shipped;
    pbtest::write_file(shipped / "Pebblehorn-UI.zip", kUi);
    Instance instance = pbtest::new_instance("Packs again", "1.21.1", "vanilla");
    instance.uiPack = true;
    const auto game = *instances::game_dir(instance.id);
    pbtest::write_file(game / "options.txt", "fov:0.5\n");
    auto first = run_pack_steps(instance, shipped.path());
    ASSERT_TRUE(first.status);
    const auto pack = game / "resourcepacks" / "Pebblehorn-UI.zip";
    ASSERT_EQ(pbtest::read_file(pack), kUi);
    pbtest::write_file(pack, std::string(kUi.size(), 'x')); // the same size: left alone
    const auto written = "# kept\n" + pbtest::read_file(game / "options.txt");
    pbtest::write_file(game / "options.txt", written);

    auto second = run_pack_steps(instance, shipped.path());
    ASSERT_TRUE(second.status);
    // A comment line: a write would have kept a copy of the file aside and dropped it.
    EXPECT_EQ(second.options, written);
    EXPECT_EQ(pbtest::read_file(pack), std::string(kUi.size(), 'x'));
    for (auto& e : stdfs::directory_iterator(game))
        EXPECT_NE(e.path().filename().string().rfind("options.txt.bad-", 0), 0u) << "written again";

    pbtest::write_file(pack, "short");
    ASSERT_TRUE(run_pack_steps(instance, shipped.path()).status);
    EXPECT_EQ(pbtest::read_file(pack), kUi);
}

// An options.txt that cannot be read is not replaced: the launch fails with why.
TEST(ShippedPacks, AnUnreadableOptionsFileFailsTheStep) {
    Instance instance = pbtest::new_instance("Packs unreadable", "1.21.1", "vanilla");
    const auto options = *options::path(instance.id);
    stdfs::create_directories(options); // a folder where the file should be
    auto r = run_pack_steps(instance, {});
    ASSERT_FALSE(r.status);
    EXPECT_NE(r.status.error().to_string().find("cannot be read, so it was left unchanged"), std::string::npos)
        << r.status.error().to_string();
    EXPECT_TRUE(stdfs::is_directory(options));
}

// The skin loader's install, which goes over the network and takes the
// instance's lock itself, comes before the launch locks the instance; the
// launch's own writes into the folder come after.
TEST(ShippedPacks, TheNetworkInstallComesBeforeTheLock) {
    std::vector<std::string> names;
    for (const auto& s : launch_steps()) names.push_back(s.name);
    auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_LT(at("install the skin loader"), at("lock the instance"));
    for (const char* after : {"shipped resource packs", "resource packs and options", "offline skin"}) {
        EXPECT_LT(at("lock the instance"), at(after)) << after;
        EXPECT_LT(at(after), static_cast<long>(names.size())) << after;
    }
}
