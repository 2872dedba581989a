// Finding the files an import copies: the categories' entries, walked
// relative to the open source folder without following any link.
#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "importer/importer.hpp"

namespace pb::importer {
namespace {

// Top-level names that are the game's or a launcher's own, never settings.
constexpr std::array<std::string_view, 26> kNotConfig = {
    "mods", "resourcepacks", "shaderpacks", "saves", "screenshots", "logs", "crash-reports", "debug",
    "downloads", ".fabric", ".quilt", ".mixin.out", "server-resource-packs", "versions", "libraries",
    "assets", "natives", "bin", "runtime", "telemetry", "launcher_profiles.json", "launcher_accounts.json",
    // the options category's files
    "options.txt", "optionsof.txt", "optionsshaders.txt", "servers.dat"};

bool belongs_to_config(std::string_view name) {
    auto lower = ascii_lower(name);
    for (auto n : kNotConfig)
        if (lower == n) return false;
    if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".log") == 0) return false;
    return lower.rfind("tlauncher", 0) != 0;
}

bool skipped_everywhere(std::string_view name) {
    auto lower = ascii_lower(name);
    return lower == "session.lock" || lower == "logs";
}

class Dir {
public:
    explicit Dir(int fd) : d_(fd >= 0 ? ::fdopendir(fd) : nullptr) {
        if (fd >= 0 && !d_) ::close(fd);
    }
    ~Dir() {
        if (d_) ::closedir(d_);
    }
    Dir(const Dir&) = delete;
    DIR* get() const { return d_; }

private:
    DIR* d_;
};

// What one walk appends to: the files to copy and, when wanted, the
// "{source path}: {system error}" texts of what could not be read.
struct Walk {
    const SourceFolder& src;
    FileList& out;
    std::vector<std::string>* unreadable;

    void cannot_read(const std::string& rel, int err) const {
        if (unreadable) unreadable->push_back(path_text(src.path() / rel) + ": " + Error::from_errno(err).to_string());
    }
};

unsigned char type_at(int dir_fd, const char* name, unsigned char listed) {
    if (listed != DT_UNKNOWN) return listed;
    struct stat st;
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    if (S_ISREG(st.st_mode)) return DT_REG;
    return DT_UNKNOWN; // links, FIFOs, sockets, devices: never copied
}

bool present(const stdfs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// `dest_exists`: whether dest's folder exists at all; when it does not,
// nothing below it can, and no destination needs a look. A folder that cannot
// be opened or read to its end is reported, and what it holds is left out.
void walk(const Walk& w, int parent_fd, const char* name, unsigned char type, const std::string& rel,
          const stdfs::path& dest, bool dest_parent_exists) {
    if (type == DT_REG) {
        if (!dest_parent_exists || !present(dest)) w.out.push_back({rel, dest});
        return;
    }
    if (type != DT_DIR) return;
    Dir d(::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!d.get()) return w.cannot_read(rel, errno);
    bool dest_exists = dest_parent_exists && present(dest);
    int fd = ::dirfd(d.get());
    for (;;) {
        errno = 0;
        auto* e = ::readdir(d.get());
        if (!e) {
            if (errno != 0) w.cannot_read(rel, errno);
            break;
        }
        std::string_view n = e->d_name;
        if (n == "." || n == ".." || skipped_everywhere(n)) continue;
        walk(w, fd, e->d_name, type_at(fd, e->d_name, e->d_type), rel + "/" + e->d_name, dest / e->d_name,
             dest_exists);
    }
}

} // namespace

SourceFolder::~SourceFolder() {
    if (fd_ >= 0) ::close(fd_);
}

Result<SourceFolder> SourceFolder::open(const stdfs::path& path) {
    // The folder itself may be reached through a link; nothing below it is.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Error::from_errno(errno);
    return SourceFolder(path, fd);
}

std::vector<std::string> config_entries(const SourceFolder& src) {
    std::vector<std::string> out;
    Dir d(::openat(src.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d.get()) return out;
    while (auto* e = ::readdir(d.get())) {
        std::string_view n = e->d_name;
        if (n != "." && n != ".." && belongs_to_config(n)) out.emplace_back(n);
    }
    return out;
}

void collect_files(const SourceFolder& src, const std::string& rel, const stdfs::path& dest, FileList& out,
                   std::vector<std::string>* unreadable) {
    Walk w{src, out, unreadable};
    struct stat st;
    if (::fstatat(src.fd(), rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) w.cannot_read(rel, errno); // a missing category entry is no loss
        return;
    }
    unsigned char type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    walk(w, src.fd(), rel.c_str(), type, rel, dest, present(dest.parent_path()));
}

} // namespace pb::importer
