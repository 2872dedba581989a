// options.txt: the game's own settings file, read into ordered pairs, changed by
// key and written back whole.
#include <cerrno>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "instances/instance.hpp"

namespace pb::options {

Result<stdfs::path> path(std::string_view instance_id) {
    PB_ASSIGN(auto game, instances::game_dir(instance_id));
    return game / "options.txt";
}

namespace {

void parse_lines(std::string_view text, OptionsFile& out) {
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
            out.lossy = true;
        }
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            out.lossy = true;
            continue;
        }
        out.pairs.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
    }
}

// A copy of the file as it stands, under the name an unreadable stored file
// is kept aside with. The copy is complete before the file is replaced.
Status copy_aside(const stdfs::path& p) {
    if (!fs::exists(p, fs::Follow::No)) return {};
    PB_ASSIGN(auto bytes, fs::read_file(p));
    return fs::write_atomic(fs::aside_name(p), bytes, ".txt.tmp", false);
}

} // namespace

OptionsFile read(const stdfs::path& p) {
    OptionsFile out;
    auto text = fs::read_file(p);
    if (!text) {
        // A missing file is simply empty; one that exists but cannot be read
        // holds settings this list does not carry, so it must not be replaced.
        if (auto there = fs::probe(p); there || !there.error().missing()) out.unreadable = text.error().to_string();
        return out;
    }
    // Bytes that are not UTF-8 stay as they are, so a write gives them back.
    parse_lines(*text, out);
    return out;
}

std::optional<std::string> get(const OptionsFile& file, std::string_view key) {
    for (const auto& [k, v] : file.pairs)
        if (k == key) return v;
    return std::nullopt;
}

void set(OptionsFile& file, std::string_view key, std::string_view value) {
    for (auto& [k, v] : file.pairs) {
        if (k == key) {
            v = std::string(value);
            return;
        }
    }
    file.pairs.emplace_back(std::string(key), std::string(value));
}

Status write(const stdfs::path& p, const OptionsFile& file) {
    if (file.unreadable)
        return Error(*file.unreadable).context(fmt::format("{} cannot be read, so it was left unchanged", fs::path_to_utf8(p)));
    if (file.lossy) {
        if (auto st = copy_aside(p); !st)
            return std::move(st).error().context(fmt::format("keeping a copy of {}", fs::path_to_utf8(p)));
    }
    std::string text;
    for (const auto& [k, v] : file.pairs) {
        text += k;
        text += ':';
        text += v;
        text += '\n';
    }
    return fs::write_atomic(p, text, ".txt.tmp", false);
}

Status edit(const stdfs::path& p, const std::function<Status(OptionsFile&)>& fn) {
    auto guard = fs::lock_file(p);
    auto file = read(p);
    PB_TRY(fn(file));
    return write(p, file);
}

std::vector<std::string> parse_string_list(const std::optional<std::string>& value) {
    if (!value) return {};
    auto doc = json::parse_strict(*value);
    if (!doc || !doc->is_array()) return {};
    auto list = json::as_strings(*doc);
    return list ? std::move(*list) : std::vector<std::string>{};
}

std::string string_list_json(const std::vector<std::string>& list) { return json::compact(Json(list)); }

std::string pack_entry(std::string_view pack_file) { return fmt::format("file/{}", pack_file); }

Status edit_resource_packs(const stdfs::path& p, const std::function<void(std::vector<std::string>&)>& change,
                           const std::function<void(OptionsFile&)>& more) {
    auto guard = fs::lock_file(p);
    auto file = read(p);
    const auto before = file.pairs;
    const auto stored = get(file, "resourcePacks");
    auto list = parse_string_list(stored);
    if (list.empty()) list.push_back("vanilla");
    const auto listed = list;
    change(list);
    if (list != listed || !stored) set(file, "resourcePacks", string_list_json(list));
    if (more) more(file);
    if (file.pairs == before) return {};
    return write(p, file);
}

} // namespace pb::options
