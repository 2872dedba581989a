// Version and loader detection from the files other launchers keep. Every
// failure to read or parse gives the default detection; every JSON value is
// checked for its type before use.
#include <array>

#include "core/fs.hpp"
#include "importer/importer.hpp"
#include "paths/paths.hpp"

namespace pb::importer {
namespace {

// Reads and strictly parses a whole file. An unreadable file and text that fails to parse both
// give none, so every caller has a single empty case and falls back to the default Detection.
std::optional<Value> read_json(const stdfs::path& p) {
    auto text = fs::read_file(p);
    if (!text) return std::nullopt;
    auto v = json::parse_strict_value(*text);
    if (!v) return std::nullopt;
    return std::move(*v);
}

// Gives a string member only. It gives none when obj is not an object, when the key is absent, or
// when the value has another type, so a number under the key gives none rather than its text.
std::optional<std::string> text_at(const Value& obj, const char* key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// An exact, case-sensitive match against instances::KNOWN_LOADERS. The Modrinth reader lower-cases
// before asking; the CurseForge reader passes the text as written.
bool is_loader_id(std::string_view s) {
    for (auto id : instances::KNOWN_LOADERS)
        if (s == id) return true;
    return false;
}

// The description versions/<id>/<id>.json; the id comes from another
// launcher's files, so it must be a plain file name before it names a path.
std::optional<Value> version_description(std::string_view id, const std::optional<stdfs::path>& versions) {
    // No versions folder, or an id that is not a plain file name, gives none. library_names then
    // returns an empty list, so detection falls back to the id's own text.
    if (!versions || !safe_file_name(id)) return std::nullopt;
    std::string name(id);
    return read_json(*versions / fs::path_from_utf8(name) / fs::path_from_utf8(name + ".json"));
}

// Collects the string "name" of each library, in order. Entries that are not objects or have no
// string name are skipped, and a missing description gives an empty list.
std::vector<std::string> library_names(const std::optional<Value>& desc) {
    std::vector<std::string> out;
    if (!desc || !desc->is_object()) return out;
    auto it = desc->find("libraries");
    if (it == desc->end() || !it->is_array()) return out;
    for (const auto& lib : *it)
        if (auto n = text_at(lib, "name")) out.push_back(std::move(*n));
    return out;
}

// The version part of the first library name with this prefix: between its
// second and third colon (or to the end). Later names are never tried.
std::optional<std::string> library_version(const std::vector<std::string>& names, std::string_view prefix) {
    for (const auto& n : names) {
        // A starts-with test. The prefixes passed in already end in a colon, so
        // "net.fabricmc:fabric-loader:0.16.9" matches "net.fabricmc:fabric-loader:".
        if (n.rfind(prefix, 0) != 0) continue;
        auto first = n.find(':');
        auto second = first == std::string::npos ? first : n.find(':', first + 1);
        if (second == std::string::npos) return std::nullopt;
        auto third = n.find(':', second + 1);
        // For "net.fabricmc:fabric-loader:0.16.9" there is no third colon, so the result is
        // "0.16.9". For "a:b:1.0:client" it stops at the third colon and gives "1.0".
        return n.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
    }
    return std::nullopt;
}

// Splits on space, hyphen and underscore, keeping empty pieces from doubled or edge separators:
// "fabric-loader-0.16.9-1.21.4" gives "fabric", "loader", "0.16.9", "1.21.4". An empty id gives
// one empty piece.
std::vector<std::string_view> split_pieces(std::string_view id) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i <= id.size(); ++i) {
        if (i == id.size() || id[i] == ' ' || id[i] == '-' || id[i] == '_') {
            out.push_back(id.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// "1.21.4" or "26.1": dot-separated runs of ASCII digits, at least two.
bool looks_like_game_version(std::string_view piece) {
    // Only pieces that start with "1." or "2" are tried, so "0.16.9" and "47.2.0" are refused.
    // "1." fails on its empty last run, and "2" alone fails with one part.
    if (!(piece.rfind("1.", 0) == 0 || piece.rfind("2", 0) == 0)) return false;
    size_t parts = 0, run = 0;
    for (size_t i = 0; i <= piece.size(); ++i) {
        if (i == piece.size() || piece[i] == '.') {
            if (run == 0) return false;
            ++parts;
            run = 0;
        } else if (piece[i] >= '0' && piece[i] <= '9') {
            ++run;
        } else {
            return false;
        }
    }
    return parts >= 2;
}

std::optional<std::string> game_version_from_id(std::string_view id, std::string_view loader) {
    auto pieces = split_pieces(id);
    std::optional<std::string> found;
    // Scanning from the end makes the last version-like piece win: "fabric-loader-0.16.9-1.21.4"
    // gives "1.21.4".
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        if (looks_like_game_version(*it)) {
            found = std::string(*it);
            break;
        }
    }
    // For Forge, the first piece that starts with "1." and is longer than one character replaces
    // that pick, whether or not it is all digits.
    if (loader == "forge") {
        for (auto p : pieces) {
            if (p.size() > 1 && p.rfind("1.", 0) == 0) {
                found = std::string(p);
                break;
            }
        }
    }
    return found;
}

// Libraries are tried first, in the order fabric, quilt, neoforge, forge, and the first match sets
// both loader and version. Only when none matches do substrings of the lower-cased id decide, and
// they set the loader without a version. If nothing matches, the loader stays "vanilla".
void loader_from_libraries(Detection& d, std::string_view id, const std::vector<std::string>& libs) {
    std::string lower = ascii_lower(id);
    if (auto v = library_version(libs, "net.fabricmc:fabric-loader:")) {
        d.loader = "fabric";
        d.loaderVersion = std::move(v);
    } else if (auto q = library_version(libs, "org.quiltmc:quilt-loader:")) {
        d.loader = "quilt";
        d.loaderVersion = std::move(q);
    } else if (auto n = library_version(libs, "net.neoforged:neoforge:"); n || (n = library_version(libs, "net.neoforged.fancymodloader:"))) {
        d.loader = "neoforge";
        // An id that starts with "neoforge-" in any case gives the rest of the original id:
        // "NeoForge-21.1.77" gives "21.1.77". Otherwise the library's version is used.
        d.loaderVersion = lower.rfind("neoforge-", 0) == 0 ? std::string(id.substr(9)) : *n;
    } else if (auto f = library_version(libs, "net.minecraftforge:forge:")) {
        d.loader = "forge";
        d.loaderVersion = std::move(f);
    } else if (lower.find("fabric") != std::string::npos) {
        d.loader = "fabric";
    } else if (lower.find("quilt") != std::string::npos) {
        d.loader = "quilt";
    } else if (lower.find("neoforge") != std::string::npos) {
        d.loader = "neoforge";
    } else if (lower.find("forge") != std::string::npos) {
        d.loader = "forge";
    }
}

// "{game}-{version}" for Forge when the game version is known, else none.
std::optional<std::string> forge_version(const std::optional<std::string>& game, const std::string& v) {
    if (!game) return std::nullopt;
    return *game + "-" + v;
}

} // namespace

// inheritsFrom is taken first. The id's text is used only when it is missing, and only after the
// loader is known, because a Forge loader changes which piece game_version_from_id picks.
Detection detect_from_version_json(std::string_view id, const std::optional<stdfs::path>& versions) {
    Detection d;
    auto desc = version_description(id, versions);
    if (desc) d.gameVersion = text_at(*desc, "inheritsFrom");
    loader_from_libraries(d, id, library_names(desc));
    if (!d.gameVersion) d.gameVersion = game_version_from_id(id, d.loader);
    return d;
}

Detection detect_from_mmc_pack(const stdfs::path& file) {
    Detection d;
    auto pack = read_json(file);
    if (!pack) return d;
    // An empty array stands in when "components" is absent or not an array, so version_of needs no
    // null check and gives none for every uid.
    const Value empty = Value::array();
    const Value* components = &empty;
    if (pack->is_object())
        if (auto it = pack->find("components"); it != pack->end() && it->is_array()) components = &*it;
    auto version_of = [&](std::string_view uid) -> std::optional<std::string> {
        for (const auto& c : *components)
            if (text_at(c, "uid") == std::optional<std::string>(uid)) return text_at(c, "version");
        return std::nullopt;
    };
    d.gameVersion = version_of("net.minecraft");
    static constexpr std::array<std::pair<const char*, const char*>, 4> order = {{
        {"net.fabricmc.fabric-loader", "fabric"},
        {"org.quiltmc.quilt-loader", "quilt"},
        {"net.neoforged", "neoforge"},
        {"net.minecraftforge", "forge"},
    }};
    // The first uid of the order that is present wins. Uids are compared whole, so "net.neoforged"
    // never matches a "net.minecraftforge" component.
    for (const auto& [uid, loader] : order) {
        auto v = version_of(uid);
        if (!v) continue;
        d.loader = loader;
        // A Forge version becomes "{game}-{version}", and is none when the game version is
        // unknown. Other loaders keep the component's version as is.
        d.loaderVersion = d.loader == "forge" ? forge_version(d.gameVersion, *v) : std::move(v);
        break;
    }
    return d;
}

Detection detect_from_curseforge(const stdfs::path& file) {
    Detection d;
    auto inst = read_json(file);
    if (!inst) return d;
    d.gameVersion = text_at(*inst, "gameVersion");
    std::string name;
    if (inst->is_object())
        if (auto it = inst->find("baseModLoader"); it != inst->end())
            name = text_at(*it, "name").value_or("");
    // "forge-47.2.0" splits at the first hyphen into "forge" and "47.2.0", which gives
    // "1.20.1-47.2.0" when the game version is "1.20.1". "fabric-0.16.9-1.21.4" keeps everything
    // after the first hyphen, "0.16.9-1.21.4". A name with no hyphen leaves the loader as vanilla.
    auto hyphen = name.find('-');
    if (hyphen == std::string::npos) return d;
    std::string prefix = name.substr(0, hyphen), suffix = name.substr(hyphen + 1);
    if (!is_loader_id(prefix)) return d;
    d.loader = prefix;
    // An empty suffix, as in "forge-", or a vanilla loader sets no loader version.
    if (suffix.empty() || d.loader == "vanilla") return d;
    d.loaderVersion = d.loader == "forge" ? forge_version(d.gameVersion, suffix) : std::optional<std::string>(suffix);
    return d;
}

Detection detect_from_modrinth_profile(const stdfs::path& profile, std::string_view entry_name) {
    auto doc = read_json(profile / "profile.json");
    const Value* meta = nullptr;
    if (doc && doc->is_object())
        if (auto it = doc->find("metadata"); it != doc->end()) meta = &*it;
    auto game = meta ? text_at(*meta, "game_version") : std::nullopt;
    // Without a string game_version, only the folder name's text is used, since no versions folder
    // is passed.
    if (!game) return detect_from_version_json(entry_name, std::nullopt);
    Detection d;
    d.gameVersion = std::move(game);
    // A missing loader reads as vanilla, and an unknown loader id falls back to vanilla.
    auto loader = ascii_lower(text_at(*meta, "loader").value_or("vanilla"));
    d.loader = is_loader_id(loader) ? loader : "vanilla";
    // The version is the string "id" inside loader_version. A loader_version that is not an
    // object, or that has no string id, gives none.
    if (auto it = meta->find("loader_version"); it != meta->end()) d.loaderVersion = text_at(*it, "id");
    return d;
}

} // namespace pb::importer
