#pragma once
// The data root, its fixed folders and the path guards every outside name passes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.hpp"

namespace pb {

namespace stdfs = std::filesystem;

// PEBBLEHORN_HOME when set and not blank, else ".pebblehorn" under
// $XDG_DATA_HOME (default ~/.local/share; on Windows RoamingAppData), made
// absolute against the working folder. Computed once per process.
const stdfs::path& data_root();
// Refuses a data root that other programs cannot reach by its plain path: on
// Windows one with a folder name ending in a dot or a space (the file layer
// would make "Data." as it is named, Java and the game would look in "Data"),
// and one whose path the system's code page cannot write when its drive keeps
// no short names to write it by (the folder is made to learn them).
Status check_data_root(const stdfs::path& root);
stdfs::path instances_dir();
stdfs::path meta_dir();
stdfs::path cache_dir();
stdfs::path backgrounds_dir();
stdfs::path skins_dir();
stdfs::path trash_dir();
// Whether a folder name in `instances` can be an instance's id: a name that
// begins with "." never is (the launcher's private folders are named so, and
// so may a player's own folders be).
bool is_instance_id(std::string_view name);
// The folder of the instance `id` (trimmed): the path guard's error, or
// "{id} is not an instance: ..." for a name that is_instance_id refuses.
Result<stdfs::path> instance_dir(std::string_view id);

// Trims; rejects "", ".", ".." and names holding / \ : NUL * ? " < > |
// with "unsafe file name rejected: {name as given}".
Result<std::string> safe_file_name(std::string_view name);
// Appends the plain-name components of `relative` (backslashes read as slashes)
// to base; "." parts vanish; anything else fails with "unsafe path rejected: {}".
Result<stdfs::path> safe_join(const stdfs::path& base, std::string_view relative);
// Canonicalises both; the target must lie under root, component by component.
Result<stdfs::path> ensure_inside(const stdfs::path& root, const stdfs::path& target);
stdfs::path simplify_verbatim(const stdfs::path& p);
// The file layer's fs::copy_file under its older name: bytes copied or the bare system error.
Result<uint64_t> copy_file(const stdfs::path& src, const stdfs::path& dst);

// Paths below one folder, written with "/", that must each land on a file of
// their own. add() refuses a path that the file system takes for one added
// before under another spelling (on Windows "mods/Twin.jar" and
// "mods/twin.jar"), with "{what} {first} and {this} would land on the same
// file", each shown as its caller gave it. The same path added again is no clash.
class OneFileEach {
public:
    explicit OneFileEach(std::string what) : what_(std::move(what)) {}
    Status add(const std::string& rel, const std::string& shown);

private:
    struct First {
        std::string rel, shown;
    };
    std::string what_;
    std::unordered_map<std::string, First> seen_;
};

namespace extras {
Result<stdfs::path> skin_path(std::string_view account_id);
}

} // namespace pb
