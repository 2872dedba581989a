#pragma once
// The cosmetics wardrobe: a fixed catalogue and the player's loadout in
// cosmetics.json, which the client mod reads in the game.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace pb::wardrobe {

struct Loadout {
    std::optional<std::string> cape;
    std::optional<std::string> hat;
    std::optional<std::string> wings;
    std::optional<std::string> effect;
    std::vector<std::string> wheel; // emote ids, exactly eight once cleaned
};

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
