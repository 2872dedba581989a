/*
 * Puts the launcher's shipped resource packs into an instance and lists them in options.txt.
 * place_shipped_packs copies or removes each pack's file according to its switch and returns the
 * entries to list and unlist. list_shipped_packs takes that result and edits the options, so the
 * two calls go in that order.
 */
#include "launch/shipped_packs.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "client_mod/client_mod.hpp"
#include "core/fs.hpp"

namespace pb::launch {
namespace {

struct ShippedPack {
    const char* file;
    bool (*on)(const Instance&);
};

// An explicit uiPack setting wins; if none is set, the pack follows whether the mod or the client
// edition is on.
bool ui_pack_on(const Instance& i) { return i.uiPack.value_or(i.pebblehornMod || i.clientEdition); }
bool brindle_pack_on(const Instance& i) { return i.brindlePack; }

// Each pack pairs its file name with its switch, and both functions below handle them in this
// order.
constexpr ShippedPack kPacks[] = {{client_mod::UI_PACK_FILE, ui_pack_on}, {"BrindlePack.zip", brindle_pack_on}};

// Case folding covers only ASCII letters. The four-iterator std::equal treats strings of different
// lengths as unequal.
bool equal_ascii_nocase(std::string_view a, std::string_view b) {
    auto lower = [](char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

// A matching size counts as already copied. A missing source, a missing destination or a
// destination that is not a regular file gives false, which forces a copy.
bool same_size(const stdfs::path& src, const stdfs::path& dest) {
    auto s = fs::probe(src, fs::Follow::Yes);
    auto d = fs::probe(dest, fs::Follow::Yes);
    return s && d && d->kind == fs::Kind::File && d->size == s->size;
}

} // namespace

Result<PackEntries> place_shipped_packs(const Instance& instance, const stdfs::path& shipped_dir) {
    PB_ASSIGN(auto game_dir, instances::game_dir(instance.id));
    const auto folder = game_dir / "resourcepacks";
    PB_TRY_CTX(fs::create_dirs(folder), "creating " + fs::path_to_utf8(folder));
    PackEntries entries;
    for (const auto& pack : kPacks) {
        const auto dest = folder / pack.file;
        // A switched-off pack is always unlisted, and a failure to remove its file is ignored.
        if (!pack.on(instance)) {
            entries.unlisted.push_back(options::pack_entry(pack.file));
            (void)fs::remove_file(dest);
            continue;
        }
        // A pack that is on but has no shipped file is neither listed nor unlisted, so its options
        // entry stays as it is.
        if (shipped_dir.empty()) continue;
        const auto src = shipped_dir / pack.file;
        if (fs::kind_of(src, fs::Follow::Yes) != fs::Kind::File) continue;
        if (!same_size(src, dest)) PB_TRY_CTX(fs::copy_file(src, dest), fmt::format("copying {}", pack.file));
        entries.listed.push_back(options::pack_entry(pack.file));
    }
    return entries;
}

Status list_shipped_packs(const Instance& instance, const PackEntries& entries) {
    PB_ASSIGN(auto path, options::path(instance.id));
    const bool ui = ui_pack_on(instance);
    auto list_entries = [&](std::vector<std::string>& list) {
        // The old entry is dropped in any letter case, only while the UI pack is on.
        if (ui) std::erase_if(list, [](const std::string& e) { return equal_ascii_nocase(e, "file/Fernbrook-UI.zip"); });
        for (const auto& e : entries.unlisted) std::erase(list, e);
        // A listed entry is appended only if absent, so repeated launches do not duplicate it.
        for (const auto& e : entries.listed)
            if (std::find(list.begin(), list.end(), e) == list.end()) list.push_back(e);
    };
    auto title_screen = [](options::OptionsFile& file) {
        for (const char* key : {"hideSplashTexts", "darkMojangStudiosBackground"}) options::set(file, key, "true");
    };
    // Without the UI pack, the title-screen options are left untouched.
    if (!ui) return options::edit_resource_packs(path, list_entries);
    return options::edit_resource_packs(path, list_entries, title_screen);
}

} // namespace pb::launch
