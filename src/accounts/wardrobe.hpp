#pragma once
// The cosmetics wardrobe: a fixed catalogue and the player's loadout in
// cosmetics.json, which the client mod reads in the game.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/fields.hpp"
#include "core/json.hpp"

namespace pb::wardrobe {

struct Loadout {
    std::optional<std::string> cape;
    std::optional<std::string> hat;
    std::optional<std::string> wings;
    std::optional<std::string> effect;
    std::vector<std::string> wheel; // emote ids, exactly eight once cleaned
};

// cosmetics.json and the save_wardrobe argument.
template <class V, json::Form<Loadout> R>
void fields(V& v, R& r) {
    v.record("struct Loadout");
    v.opt("cape", r.cape);
    v.opt("hat", r.hat);
    v.opt("wings", r.wings);
    v.opt("effect", r.effect);
    v.def("wheel", r.wheel);
}

struct CosmeticItem {
    std::string id;
    std::string name;
    std::string kind; // "cape", "hat", "wings", "effect"
};

struct Emote {
    std::string id;
    std::string name;
};

const std::vector<CosmeticItem>& catalog();
const std::vector<Emote>& emotes();

std::filesystem::path cosmetics_path();
bool catalog_has(std::string_view id, std::string_view kind);
Loadout sanitize(Loadout loadout);

Json loadout_to_json(const Loadout& l);
Result<Loadout> loadout_from_json(const Json& v);

// The cleaned stored loadout (empty when the file is missing or unreadable).
Loadout load();
// {loadout, catalog, emotes}
Json wardrobe_json();
// Cleans and stores; answers the cleaned loadout.
Result<Loadout> save(const Loadout& loadout);

} // namespace pb::wardrobe
