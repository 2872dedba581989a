// Switching a resource pack on in the game's options.txt.
#include <algorithm>

#include <fmt/format.h>

#include "client_mod/client_mod.hpp"
#include "core/fs.hpp"

namespace pb::client_mod {

Status enable_resource_pack(std::string_view instance_id, std::string_view pack_file) {
    PB_ASSIGN(auto path, options::path(instance_id));
    auto guard = fs::lock_file(path);
    auto file = options::read(path);
    auto packs = options::parse_string_list(options::get(file, "resourcePacks"));
    if (packs.empty()) packs.push_back("vanilla");
    std::string entry = fmt::format("file/{}", pack_file);
    if (std::find(packs.begin(), packs.end(), entry) != packs.end()) return {};
    packs.insert(std::find(packs.begin(), packs.end(), UI_PACK_ENTRY), entry);
    options::set(file, "resourcePacks", options::string_list_json(packs));
    return options::write(path, file);
}

} // namespace pb::client_mod
