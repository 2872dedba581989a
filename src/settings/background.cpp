#include "settings/background.hpp"

#include <array>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "paths/paths.hpp"

namespace pb::settings {
namespace {

constexpr std::array<std::string_view, 5> kExtensions = {"png", "jpg", "jpeg", "webp", "gif"};

// The lower-cased extension when it is one of the accepted image kinds.
std::optional<std::string> image_extension(const std::string& source) {
    auto ext = fs::path_to_utf8(fs::path_from_utf8(source).extension()); // ".png"; none for ".png" alone
    if (ext.size() < 2) return std::nullopt;
    ext.erase(0, 1);
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (auto ok : kExtensions)
        if (ext == ok) return ext;
    return std::nullopt;
}

// Copies the chosen image into the backgrounds folder; answers its file name.
Result<std::string> store_image(const std::string& source) {
    auto ext = image_extension(source);
    if (!ext) return Error("Choose a PNG, JPG, WEBP or GIF image");
    // Opened without blocking: a FIFO or device must not hold the window.
    fs::Info info;
    auto src = fs::open_regular(source, fs::Follow::Yes, &info);
    if (!src) {
        auto kind = fs::kind_of(source, fs::Follow::Yes);
        if (kind == fs::Kind::Dir || kind == fs::Kind::Other) return Error("Choose an image file, not a folder or device");
        return std::move(src).error();
    }
    if (info.size > kBackgroundMaxBytes) return Error("Background images must be under 25 MB");

    PB_TRY(fs::create_dirs(backgrounds_dir()));
    auto name = fmt::format("background-{}.{}", fs::unix_now(), *ext);
    // Through a temporary sibling, so a failed copy never leaves a half image
    // under the final name.
    PB_TRY(fs::write_atomic_with(
        backgrounds_dir() / name, [&](const fs::Fd& out) { return fs::copy_fd(*src, out, 0); }, ".tmp", false));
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
    auto p = backgrounds_dir() / fs::path_from_utf8(*name);
    if (!fs::exists(p)) return std::nullopt;
    return fs::path_to_utf8(p);
}

} // namespace pb::settings
