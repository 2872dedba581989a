// Switching a resource pack on in the game's options.txt.
#include <algorithm>

#include "client_mod/client_mod.hpp"

namespace pb::client_mod {

Status enable_resource_pack(std::string_view instance_id, std::string_view pack_file) {
    PB_ASSIGN(auto path, options::path(instance_id));
    const std::string entry = options::pack_entry(pack_file);
    const std::string ui = options::pack_entry(UI_PACK_FILE);
    return options::edit_resource_packs(path, [&](std::vector<std::string>& packs) {
        if (std::find(packs.begin(), packs.end(), entry) != packs.end()) return;
        // If the title-screen pack is not listed, find returns end and the entry goes last;
        // otherwise it goes just before that pack.
        packs.insert(std::find(packs.begin(), packs.end(), ui), entry);
    });
}

} // namespace pb::client_mod
