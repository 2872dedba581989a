// Folder copy for duplicated instances: folders and regular files only.
#include <algorithm>

#include "core/fs.hpp"
#include "instances/commands.hpp"

namespace pb::instances {
namespace {

Status copy_dir_at(const fs::Dir& src, const fs::Dir& dst, const std::vector<std::string>& skip) {
    PB_ASSIGN(auto entries, src.list());
    for (const auto& e : entries) {
        if (std::find(skip.begin(), skip.end(), e.name) != skip.end()) continue;
        // Links are neither copied nor followed; FIFOs, sockets and devices are
        // not instance data (and a FIFO would block the copy for ever).
        if (e.kind == fs::Kind::Dir) {
            PB_ASSIGN(auto sub, src.open_dir(e.name));
            PB_TRY(dst.make_dir(e.name));
            PB_ASSIGN(auto sub_dst, dst.open_dir(e.name));
            PB_TRY(copy_dir_at(sub, sub_dst, {}));
        } else if (e.kind == fs::Kind::File) {
            PB_TRY(fs::copy_regular_at(src, e.name, dst));
        }
    }
    return {};
}

} // namespace

Status copy_dir_recursive(const stdfs::path& src, const stdfs::path& dst, const std::vector<std::string>& skip) {
    PB_TRY(fs::create_dirs(dst));
    PB_ASSIGN(auto s, fs::Dir::open(src));
    PB_ASSIGN(auto d, fs::Dir::open(dst));
    return copy_dir_at(s, d, skip);
}

} // namespace pb::instances
