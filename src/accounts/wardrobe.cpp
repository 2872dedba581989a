/*
 * Builds a fixed catalogue of capes, hats, wings and effects and a fixed emote list, and reads and
 * writes the player's loadout in cosmetics.json under the data root. Every loadout that load or
 * save hands back first passes through sanitize. sanitize keeps a slot only when the catalogue
 * lists that id under that slot's kind, and it fills the emote wheel to eight entries. save takes
 * a file lock and passes an existing file that does not read back to fs::keep_aside. Only then
 * does it write the new file atomically. wardrobe_json bundles the stored loadout with the
 * catalogue and the emotes.
 */
#include "accounts/wardrobe.hpp"

#include <algorithm>

#include "core/fs.hpp"
#include "paths/paths.hpp"

namespace pb::wardrobe {

namespace {

// Items come in kind order: capes, hats, wings, effects. The add lambda copies each (id, name) row
// into an item of the given kind.
std::vector<CosmeticItem> build_catalog() {
    std::vector<CosmeticItem> c;
    auto add = [&](const char* kind, std::initializer_list<std::pair<const char*, const char*>> rows) {
        for (const auto& [id, name] : rows) c.push_back({id, name, kind});
    };
    add("cape", {{"cape_pebble", "Pebblehorn Cape"}, {"cape_midnight", "Midnight Cape"}, {"cape_ember", "Ember Cape"},
                 {"cape_aurora", "Aurora Cape"}, {"cape_sakura", "Sakura Cape"}, {"cape_stripes", "Stripes Cape"},
                 {"cape_ocean", "Ocean Cape"}, {"cape_forest", "Forest Cape"}, {"cape_galaxy", "Galaxy Cape"},
                 {"cape_royal", "Royal Cape"}, {"cape_checker", "Checker Cape"}, {"cape_lava", "Lava Cape"},
                 {"cape_juniper", "Juniper Cape"}});
    add("hat", {{"hat_tophat", "Top Hat"}, {"hat_crown", "Crown"}, {"hat_halo", "Halo"}, {"hat_catears", "Cat Ears"},
                {"hat_cap", "Cap"}, {"hat_witch", "Witch Hat"}, {"hat_headphones", "Headphones"},
                {"hat_horns", "Devil Horns"}, {"hat_cowboy", "Cowboy Hat"}, {"hat_viking", "Viking Helmet"},
                {"hat_santa", "Santa Hat"}, {"hat_party", "Party Hat"}, {"hat_pirate", "Pirate Hat"},
                {"hat_bunny", "Bunny Ears"}, {"hat_antlers", "Antlers"}, {"hat_propeller", "Propeller Cap"}});
    const std::pair<const char*, const char*> wings[] = {
        {"wings_angel", "Angel Wings"},     {"wings_dark", "Dark Angel Wings"}, {"wings_golden", "Golden Wings"},
        {"wings_frost", "Frost Wings"},     {"wings_phoenix", "Phoenix Wings"}, {"wings_devil", "Devil Wings"},
        {"wings_dragon", "Dragon Wings"},   {"wings_bat", "Bat Wings"},         {"wings_butterfly", "Butterfly Wings"}};
    // Each wing stem yields three items in a row: "wings_angel_s" "Angel Wings (Small)",
    // "wings_angel" "Angel Wings", then "wings_angel_l" "Angel Wings (Large)".
    for (const auto& [stem, name] : wings) {
        c.push_back({std::string(stem) + "_s", std::string(name) + " (Small)", "wings"});
        c.push_back({stem, name, "wings"});
        c.push_back({std::string(stem) + "_l", std::string(name) + " (Large)", "wings"});
    }
    add("effect", {{"effect_sparkles", "Sparkles"}, {"effect_hearts", "Hearts"}, {"effect_embers", "Embers"},
                   {"effect_notes", "Music Notes"}, {"effect_snow", "Snowfall"}, {"effect_soul", "Soul Fire"},
                   {"effect_cherry", "Cherry Blossoms"}, {"effect_flames", "Flames"}, {"effect_portal", "Portal"},
                   {"effect_enchant", "Enchanted"}, {"effect_bubbles", "Bubbles"}, {"effect_electric", "Electric"},
                   {"effect_glow", "Glow"}, {"effect_totem", "Totem"}, {"effect_crit", "Critical"}});
    return c;
}

// Linear search by id over emotes(); sanitize uses it to decide which wheel entries to keep.
bool is_emote(std::string_view id) {
    const auto& e = emotes();
    return std::any_of(e.begin(), e.end(), [&](const Emote& m) { return m.id == id; });
}

// An absent id, an unknown id or an id of another kind all become nullopt. For example,
// "hat_crown" given as a cape is dropped.
std::optional<std::string> keep_if(std::optional<std::string> id, std::string_view kind) {
    if (id && catalog_has(*id, kind)) return id;
    return std::nullopt;
}

} // namespace

// A function-local static: built on the first call, once, even when several threads call at the
// same time.
const std::vector<CosmeticItem>& catalog() {
    static const std::vector<CosmeticItem> c = build_catalog();
    return c;
}

const std::vector<Emote>& emotes() {
    static const std::vector<Emote> e = {
        {"wave", "Wave"},         {"clap", "Clap"},         {"cheer", "Cheer"},          {"salute", "Salute"},
        {"point", "Point"},       {"dab", "Dab"},           {"bow", "Bow"},              {"dance", "Dance"},
        {"facepalm", "Facepalm"}, {"shrug", "Shrug"},       {"flex", "Flex"},            {"zombie", "Zombie"},
        {"think", "Think"},       {"hype", "Hype"},         {"tpose", "T-Pose"},         {"loser", "L (Loser)"},
        {"laugh", "Laugh At You"}, {"cry", "Cry"},          {"rage", "Rage Quit"},       {"comeatme", "Come At Me"},
        {"floss", "Floss"},       {"griddy", "Griddy"},     {"sleep", "Sleep"},          {"chicken", "Chicken"},
        {"headbang", "Headbang"}, {"yawn", "Too Easy"},     {"shoo", "Shoo"},            {"disco", "Disco"},
        {"sneaky", "Sneaky"}};
    return e;
}

std::filesystem::path cosmetics_path() { return data_root() / "cosmetics.json"; }

// Both id and kind must match. "wings_angel_s" passes as "wings" but fails as "cape".
bool catalog_has(std::string_view id, std::string_view kind) {
    const auto& c = catalog();
    return std::any_of(c.begin(), c.end(), [&](const CosmeticItem& i) { return i.id == id && i.kind == kind; });
}

// The wheel first keeps the known emote ids in the given order, up to eight, and skips unknown
// ones. It then tops up with emotes() in list order, skipping ids already present. Example:
// {"dab","nope"} keeps "dab" and adds wave, clap, cheer, salute, point, bow and dance: eight in
// all.
Loadout sanitize(Loadout l) {
    std::vector<std::string> wheel;
    for (auto& id : l.wheel) {
        // Ids after the eighth kept one are ignored.
        if (wheel.size() == 8) break;
        if (is_emote(id)) wheel.push_back(std::move(id));
    }
    for (const auto& e : emotes()) {
        if (wheel.size() >= 8) break;
        if (std::find(wheel.begin(), wheel.end(), e.id) == wheel.end()) wheel.push_back(e.id);
    }
    l.wheel = std::move(wheel);
    // Each slot is checked against its own kind, so a valid id in the wrong slot is cleared.
    l.cape = keep_if(std::move(l.cape), "cape");
    l.hat = keep_if(std::move(l.hat), "hat");
    l.wings = keep_if(std::move(l.wings), "wings");
    l.effect = keep_if(std::move(l.effect), "effect");
    return l;
}

Json loadout_to_json(const Loadout& l) { return json::record_to_json(l); }

Result<Loadout> loadout_from_json(const Json& v) { return json::read_record<Loadout>(v); }

namespace {
// Any of three failures returns early as an error: reading the file, strict JSON parsing, or
// mapping the JSON to a Loadout.
Result<Loadout> read_stored() {
    PB_ASSIGN(auto text, fs::read_file(cosmetics_path()));
    PB_ASSIGN(auto v, json::parse_strict(text));
    return loadout_from_json(v);
}
} // namespace

// Any failure gives a default Loadout. sanitize turns it into empty slots and the first eight
// emotes of the list.
Loadout load() {
    auto l = read_stored();
    return sanitize(l ? std::move(*l) : Loadout{});
}

// The catalogue's kind goes out under the key "type". The loadout is read from disk again on every
// call.
Json wardrobe_json() {
    Json items = Json::array();
    for (const auto& i : catalog()) items.push_back(Json{{"id", i.id}, {"name", i.name}, {"type", i.kind}});
    Json list = Json::array();
    for (const auto& e : emotes()) list.push_back(Json{{"id", e.id}, {"name", e.name}});
    Json j = Json::object();
    j["loadout"] = loadout_to_json(load());
    j["catalog"] = std::move(items);
    j["emotes"] = std::move(list);
    return j;
}

// The argument is cleaned before the lock is taken, and the lock is held until return. The
// existence check does not follow a link at the path. The answer is the cleaned loadout, which may
// differ from the argument.
Result<Loadout> save(const Loadout& loadout) {
    Loadout clean = sanitize(loadout);
    auto lock = fs::lock_file(cosmetics_path());
    if (fs::exists(cosmetics_path(), fs::Follow::No) && !read_stored())
        fs::keep_aside(cosmetics_path());
    PB_TRY(fs::write_atomic(cosmetics_path(), json::pretty(loadout_to_json(clean))));
    return clean;
}

} // namespace pb::wardrobe
