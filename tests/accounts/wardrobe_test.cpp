/*
 * Tests the cosmetics catalogue, the cleaning of a loadout and the cosmetics file. sanitize keeps
 * only known ids, each in a slot of its own type, and fills the emote wheel to eight. load and
 * save read and write the file through it and set aside a file they cannot read.
 */
#include "accounts/wardrobe.hpp"
#include "accounts_support.hpp"

using namespace pb;
using namespace pb::wardrobe;
using pbtest::AccountsTest;

namespace {
// The default wheel, which is also the source for filling any wheel shorter than eight.
const std::vector<std::string> kFirst8 = {"wave", "clap", "cheer", "salute", "point", "dab", "bow", "dance"};
}

TEST(Wardrobe, CatalogueHasEveryRowInOrder) {
    ASSERT_EQ(catalog().size(), 71u);
    ASSERT_EQ(emotes().size(), 29u);
    EXPECT_EQ(catalog()[13].id, "hat_tophat");
    EXPECT_EQ(catalog()[29].id, "wings_angel_s");
    EXPECT_EQ(catalog()[29].name, "Angel Wings (Small)");
    EXPECT_EQ(catalog()[31].name, "Angel Wings (Large)");
    EXPECT_EQ(catalog()[56].id, "effect_sparkles");
    EXPECT_EQ(catalog().back().id, "effect_crit");
    EXPECT_EQ(emotes()[25].name, "Too Easy");
}

TEST(Wardrobe, SanitizeCleansWheelAndSlots) {
    struct Case {
        std::vector<std::string> in, out;
    } cases[] = {
        {{}, kFirst8},
        {{"floss", "griddy", "sleep", "chicken", "headbang", "yawn", "shoo", "disco", "sneaky", "wave"},
         {"floss", "griddy", "sleep", "chicken", "headbang", "yawn", "shoo", "disco"}},
        {{"nope", "Wave"}, kFirst8},
        {{"yawn"}, {"yawn", "wave", "clap", "cheer", "salute", "point", "dab", "bow"}},
        {{"wave", "wave"}, {"wave", "wave", "clap", "cheer", "salute", "point", "dab", "bow"}},
    };
    // Unknown or wrongly cased ids are dropped, a longer wheel is cut to eight, and duplicates
    // given are kept. Gaps are filled with defaults not yet on the wheel: {"wave","wave"} keeps
    // both entries and starts filling from clap.
    for (const auto& c : cases) EXPECT_EQ(sanitize(Loadout{.wheel = c.in}).wheel, c.out);
    // Fields are positional (cape, hat, wings, effect, wheel), so a hat in the cape slot and a
    // wrongly cased effect are both cleared.
    auto l = sanitize(Loadout{"hat_crown", "hat_crown", "wings_bat_l", "Effect_glow", {}});
    EXPECT_FALSE(l.cape);
    EXPECT_EQ(l.hat.value_or(""), "hat_crown");
    EXPECT_EQ(l.wings.value_or(""), "wings_bat_l");
    EXPECT_FALSE(l.effect);
}

TEST_F(AccountsTest, WardrobeWithoutFileIsEmptyAndSaveWritesEveryKey) {
    auto w = wardrobe_json();
    EXPECT_EQ(json::compact(w["loadout"]),
              R"({"cape":null,"hat":null,"wings":null,"effect":null,"wheel":["wave","clap","cheer","salute","point","dab","bow","dance"]})");
    EXPECT_EQ(json::compact(w["catalog"][0]), R"({"id":"cape_pebble","name":"Pebblehorn Cape","type":"cape"})");
    EXPECT_EQ(json::compact(w["emotes"][15]), R"x({"id":"loser","name":"L (Loser)"})x");
    // The wheel is saved after sanitizing: dab first, then the defaults without dab.
    auto saved = save(Loadout{.cape = "cape_lava", .wheel = {"dab"}});
    ASSERT_TRUE(saved);
    EXPECT_EQ(pbtest::read_file(cosmetics_path()),
              "{\n  \"cape\": \"cape_lava\",\n  \"hat\": null,\n  \"wings\": null,\n  \"effect\": null,\n"
              "  \"wheel\": [\n    \"dab\",\n    \"wave\",\n    \"clap\",\n    \"cheer\",\n    \"salute\",\n"
              "    \"point\",\n    \"bow\",\n    \"dance\"\n  ]\n}");
    EXPECT_EQ(load().cape.value_or(""), "cape_lava");
}

TEST_F(AccountsTest, UnreadableCosmeticsFileReadsAsEmpty) {
    // A duplicate key makes the whole file unreadable; the save below then keeps it aside as a
    // cosmetics.json.bad- file.
    pbtest::write_file(cosmetics_path(), R"({"cape":"cape_lava","cape":"cape_ember"})");
    EXPECT_FALSE(load().cape);
    ASSERT_TRUE(save(Loadout{}));
    int kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(pbtest::accounts_home()))
        kept += e.path().filename().string().rfind("cosmetics.json.bad-", 0) == 0;
    EXPECT_EQ(kept, 1);
    // Unknown keys, unlike duplicates, are tolerated.
    pbtest::write_file(cosmetics_path(), R"({"cape":"cape_lava","other":1})");
    EXPECT_EQ(load().cape.value_or(""), "cape_lava");
}
