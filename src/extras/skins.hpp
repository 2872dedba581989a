#pragma once
// Skins: the Minecraft services for Microsoft accounts, a PNG file with a slim
// marker in the skins folder for offline accounts.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace pb::extras {

struct SkinInfo {
    std::optional<std::string> url;
    std::optional<std::string> localPath;
    bool slim = false;
    std::string kind; // "offline" or "microsoft"
};
Json skin_info_json(const SkinInfo& s);

inline constexpr uint64_t MAX_SKIN_BYTES = 1048576;

Result<std::filesystem::path> slim_marker_path(std::string_view account_id);

// Size, PNG signature, IHDR and 64x64 / 64x32 dimensions.
Status check_skin_png(std::string_view bytes);
// A regular file, read at most MAX_SKIN_BYTES + 1 bytes.
Result<std::string> read_skin_file(const std::filesystem::path& path);
using pb::base64_decode;
// The skin of a session-server profile reply: url (https) and slim model.
SkinInfo skin_from_profile(const Json& profile);

Result<SkinInfo> skin_info(const std::string& account_id);
Result<SkinInfo> upload_skin(const std::string& account_id, const std::string& path, bool slim);
Result<SkinInfo> reset_skin(const std::string& account_id);

} // namespace pb::extras
