#include "settings/background.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "paths/paths.hpp"

namespace pb::settings {
namespace {

constexpr std::array<std::string_view, 5> kExtensions = {"png", "jpg", "jpeg", "webp", "gif"};

// The lower-cased extension when it is one of the accepted image kinds.
std::optional<std::string> image_extension(const std::string& source) {
    auto ext = std::filesystem::path(source).extension().string(); // ".png"; none for ".png" alone
    if (ext.size() < 2) return std::nullopt;
    ext.erase(0, 1);
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (auto ok : kExtensions)
        if (ext == ok) return ext;
    return std::nullopt;
}

using fs::Fd;

// Writes the open source to `dest` through a temporary sibling, so a failed
// copy never leaves a half image under the final name.
Status copy_through_temp(int src, const std::filesystem::path& dest) {
    static std::atomic<uint64_t> counter{0};
    auto tmp = dest.parent_path() / fmt::format(".{}.{}-{}.tmp", dest.filename().string(), ::getpid(), counter++);
    Status st;
    {
        Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (out.get() < 0) return Error::from_errno(errno);
        st = fs::copy_fd(src, out.get(), 0);
        if (st && ::fsync(out.get()) != 0) st = Error::from_errno(errno);
    }
    if (st && ::rename(tmp.c_str(), dest.c_str()) != 0) st = Error::from_errno(errno);
    if (!st) ::unlink(tmp.c_str());
    return st;
}

// Copies the chosen image into the backgrounds folder; answers its file name.
Result<std::string> store_image(const std::string& source) {
    auto ext = image_extension(source);
    if (!ext) return Error("Choose a PNG, JPG, WEBP or GIF image");
    // Non-blocking open: a FIFO or device must not hold the window.
    Fd src(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (src.get() < 0) return Error::from_errno(errno);
    struct stat st {};
    if (::fstat(src.get(), &st) != 0) return Error::from_errno(errno);
    if (!S_ISREG(st.st_mode)) return Error("Choose an image file, not a folder or device");
    if (static_cast<uint64_t>(st.st_size) > kBackgroundMaxBytes) return Error("Background images must be under 25 MB");
    int flags = ::fcntl(src.get(), F_GETFL);
    if (flags >= 0) ::fcntl(src.get(), F_SETFL, flags & ~O_NONBLOCK);

    std::error_code ec;
    std::filesystem::create_directories(backgrounds_dir(), ec);
    if (ec) return Error::from_system(ec);
    auto name = fmt::format("background-{}.{}", fs::unix_now(), *ext);
    PB_TRY(copy_through_temp(src.get(), backgrounds_dir() / name));
    return name;
}

} // namespace

Result<Settings> set_background(const std::optional<std::string>& source) {
    std::optional<std::string> name;
    if (source) {
        PB_ASSIGN(name, store_image(*source));
    }
    return update([&](Settings& s) { s.background = name; });
}

std::optional<std::string> background_path() {
    auto s = load();
    if (!s.background) return std::nullopt;
    auto name = safe_file_name(*s.background);
    if (!name) return std::nullopt;
    auto p = backgrounds_dir() / *name;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return p.string();
}

} // namespace pb::settings
