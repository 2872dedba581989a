#include "paths/trash.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "core/events.hpp"
#include "core/fs.hpp"
#include "paths/paths.hpp"

namespace pb {
namespace {

void keep_first(Status& first, int err) {
    if (first) first = Error::from_errno(err);
}

std::vector<std::string> entry_names(int dirfd, Status& first) {
    std::vector<std::string> names;
    auto entries = fs::list_dir_at(dirfd);
    if (!entries) {
        if (first) first = entries.error();
        return names;
    }
    for (auto& e : *entries) names.push_back(std::move(e.name));
    return names;
}

// Empties the folder open as `dirfd`. Subfolders are opened relative to their
// parent with O_NOFOLLOW, so a link swapped in for a folder is never entered.
void empty_dir(int dirfd, Status& first) {
    for (const auto& name : entry_names(dirfd, first)) {
        struct stat st {};
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) keep_first(first, errno);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            int sub = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                keep_first(first, errno);
                continue;
            }
            empty_dir(sub, first);
            ::close(sub);
            if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) keep_first(first, errno);
        } else if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) {
            keep_first(first, errno);
        }
    }
}

} // namespace

Status remove_tree(const std::filesystem::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return errno == ENOENT ? Status{} : Error::from_errno(errno);
    if (!S_ISDIR(st.st_mode)) return ::unlink(folder.c_str()) == 0 ? Status{} : Error::from_errno(errno);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Error::from_errno(errno);
    Status first;
    empty_dir(fd, first);
    ::close(fd);
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) keep_first(first, errno);
    return first;
}

void purge_dir(const std::filesystem::path& folder) { (void)remove_tree(folder); }

Status trash_instance(std::string_view id) {
    PB_ASSIGN(auto dir, instance_dir(id));
    PB_TRY(ensure_inside(instances_dir(), dir));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) { // vanished since the check
        events::emit_instances_changed(id);
        return {};
    }
    std::error_code ec;
    std::filesystem::create_directories(trash_dir(), ec);
    if (ec) return Error::from_system(ec);
    auto dest = trash_dir() / fmt::format("{}-{}", id, fs::unix_now_ms());
    if (::rename(dir.c_str(), dest.c_str()) == 0) {
        std::thread([dest] { purge_dir(dest); }).detach();
    } else {
        PB_TRY_CTX(remove_tree(dir), fmt::format("deleting {}", dir.string()));
    }
    events::emit_instances_changed(id);
    return {};
}

} // namespace pb
