/*
 * Reads, uploads and resets an account's skin, choosing the path by the stored account's kind.
 * Offline accounts keep a PNG file and an optional slim marker file on disk. Other accounts go
 * through the profile and services endpoints, using the game session's token. An upload reads and
 * checks the file before it looks up the account, and every reset or offline upload answers with a
 * fresh skin_info.
 */
#include "extras/skins.hpp"


#include <cstring>

#include "accounts/chain.hpp"
#include "accounts/http.hpp"
#include "accounts/session.hpp"
#include "accounts/store.hpp"
#include "core/fs.hpp"
#include "paths/paths.hpp"
#include "settings/settings.hpp"

namespace pb::extras {

namespace {

namespace acc = pb::accounts;
namespace stdfs = std::filesystem;

// Reads a big-endian 32-bit value at b[at]. Each byte goes through uint8_t first, so a byte of
// 0x80 or more does not sign-extend; the caller must ensure four bytes exist.
uint32_t be32(std::string_view b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}

// Loads the store anew on each call and returns a copy of the account, so the result outlives the
// store.
Result<acc::Account> find_account(const std::string& account_id) {
    auto store = acc::load_store();
    const acc::Account* a = store.find(account_id);
    if (!a) return Error("account not found");
    return *a;
}

bool is_hex32(std::string_view s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The session server's profile address; the id must be 32 hex digits so it
// cannot change the path.
Result<std::string> profile_url(const std::string& uuid) {
    // Dashes are dropped first, so the usual 36-character 8-4-4-4-12 form becomes the 32 digits
    // the check wants.
    std::string id;
    for (char c : uuid)
        if (c != '-') id += c;
    if (!is_hex32(id)) return Error("not a valid profile id: " + uuid);
    return std::string(acc::SESSION_SERVER) + "/session/minecraft/profile/" + id;
}

Result<SkinInfo> microsoft_skin(const acc::Account& a) {
    PB_ASSIGN(auto url, profile_url(a.uuid));
    net::Request req;
    req.url = url;
    PB_ASSIGN(auto resp, acc::request(req));
    // An error status ends the call here; a success is decoded as JSON and read by
    // skin_from_profile.
    if (acc::is_error(resp.status))
        return acc::status_error(req, resp.status).context("Could not load the Minecraft profile");
    PB_ASSIGN(auto v, acc::decode_json(req, resp));
    return skin_from_profile(v);
}

Result<SkinInfo> offline_skin(const std::string& account_id) {
    PB_ASSIGN(auto skin, skin_path(account_id));
    PB_ASSIGN(auto marker, slim_marker_path(account_id));
    SkinInfo info;
    info.kind = "offline";
    // Both fields come from existence alone: localPath is set only when the skin file exists, and
    // slim only when the marker exists, whatever the marker contains.
    if (fs::exists(skin)) info.localPath = fs::path_to_utf8(skin);
    info.slim = fs::exists(marker);
    return info;
}

Result<acc::GameSession> session_of(const acc::Account& a) {
    return acc::session_for(a.id, settings::load().microsoftClientId);
}

Result<SkinInfo> upload_microsoft(const acc::Account& a, const std::string& bytes, bool slim) {
    PB_ASSIGN(auto session, session_of(a));
    net::Request req;
    req.method = "POST";
    req.url = std::string(acc::MC_SERVICES) + "/minecraft/profile/skins";
    req.bearer = session.access_token;
    req.multipart.push_back({"variant", slim ? "slim" : "classic", "", ""});
    req.multipart.push_back({"file", bytes, "skin.png", "image/png"});
    PB_ASSIGN_CTX(auto resp, acc::request(req), "Network error uploading skin");
    if (!acc::is_success(resp.status))
        return Error("Mojang refused the skin (HTTP " + std::to_string(resp.status) + ")");
    // The upload has already succeeded at this point, so a reply that does not parse only leaves
    // url empty.
    auto v = json::parse_strict(resp.body);
    SkinInfo info;
    info.kind = "microsoft";
    info.slim = slim;
    if (v) info.url = acc::active_skin_url(*v);
    return info;
}

// The skin and its marker are written whole or not at all, and a link at
// their place is replaced, never written through. (A crash between the two
// steps of a write leaves a small temporary sibling ending in ".tmp", which
// nothing reads.)
Result<SkinInfo> upload_offline(const std::string& account_id, const std::string& bytes, bool slim) {
    PB_ASSIGN(auto target, skin_path(account_id));
    PB_ASSIGN(auto marker, slim_marker_path(account_id));
    // The skin is written before the marker. A classic upload removes any old marker and discards
    // the result, so a missing marker is not a failure.
    PB_TRY(fs::write_atomic(target, bytes, ".tmp"));
    if (slim) {
        PB_TRY(fs::write_atomic(marker, "slim", ".tmp"));
    } else {
        (void)fs::remove_file(marker);
    }
    return skin_info(account_id);
}

} // namespace

Json skin_info_json(const SkinInfo& s) {
    Json j = Json::object();
    j["url"] = s.url ? Json(*s.url) : Json(nullptr);
    j["localPath"] = s.localPath ? Json(*s.localPath) : Json(nullptr);
    j["slim"] = s.slim;
    j["kind"] = s.kind;
    return j;
}

Result<stdfs::path> slim_marker_path(std::string_view account_id) {
    PB_ASSIGN(auto p, skin_path(account_id));
    // The skin path with its extension swapped; for example, a/x.png gives a/x.slim.
    p.replace_extension("slim");
    return p;
}

Status check_skin_png(std::string_view b) {
    if (b.size() > MAX_SKIN_BYTES) return Error("Skin file is too large (max 1 MB).");
    static const char sig[] = "\x89PNG\r\n\x1a\n";
    // Bytes 0 to 7 are the PNG signature, bytes 12 to 15 are the first chunk's type, and bytes 16
    // to 23 are the width and height, hence the 24-byte minimum.
    if (b.size() < 24 || std::memcmp(b.data(), sig, 8) != 0 || b.substr(12, 4) != "IHDR")
        return Error("That file is not a valid PNG image.");
    const uint32_t w = be32(b, 16), h = be32(b, 20);
    if (w != 64 || (h != 64 && h != 32))
        return Error("That is not a Minecraft skin: it must be a 64x64 (or old 64x32) PNG, this one is " +
                     std::to_string(w) + "x" + std::to_string(h) + ".");
    return {};
}

Result<std::string> read_skin_file(const stdfs::path& path) {
    const std::string ctx = "reading " + fs::path_to_utf8(path);
    PB_ASSIGN_CTX(fs::Fd in, fs::open_regular(path), ctx);
    std::string out;
    char buf[65536];
    // Reads one byte past the limit so that check_skin_png can see an oversized file. After 16
    // full reads of 65536 bytes, out holds 1048576 bytes and want becomes 1; once out holds
    // 1048577 bytes, the loop stops.
    while (out.size() <= MAX_SKIN_BYTES) {
        size_t want = std::min(sizeof buf, MAX_SKIN_BYTES + 1 - out.size());
        PB_ASSIGN_CTX(size_t n, fs::read_some(in, buf, want), ctx);
        if (n == 0) break;
        out.append(buf, n);
    }
    return out;
}

SkinInfo skin_from_profile(const Json& profile) {
    SkinInfo info;
    info.kind = "microsoft";
    const Json* props = json::find(profile, "properties");
    if (!props || !props->is_array()) return info;
    for (const auto& p : *props) {
        const Json* name = json::find(p, "name");
        // Only the first property named textures is used. If it is malformed, the search ends with
        // the bare info and later properties are not tried.
        if (!name || !name->is_string() || name->get<std::string>() != "textures") continue;
        const Json* value = json::find(p, "value");
        if (!value || !value->is_string()) return info;
        auto bytes = base64_decode(value->get<std::string>());
        if (!bytes) return info;
        auto doc = json::parse_strict(*bytes);
        if (!doc) return info;
        if (auto url = acc::text_at(*doc, "/textures/SKIN/url")) info.url = acc::force_https(*url);
        // slim is set only when the model is exactly slim; an absent model stays classic.
        info.slim = acc::text_at(*doc, "/textures/SKIN/metadata/model") == std::optional<std::string>("slim");
        return info;
    }
    return info;
}

Result<SkinInfo> skin_info(const std::string& account_id) {
    PB_ASSIGN(auto a, find_account(account_id));
    if (a.kind == "offline") return offline_skin(account_id);
    return microsoft_skin(a);
}

Result<SkinInfo> upload_skin(const std::string& account_id, const std::string& path, bool slim) {
    // The file is checked before the account lookup, so a bad file is refused without touching the
    // store or the network.
    PB_ASSIGN(auto bytes, read_skin_file(path));
    PB_TRY(check_skin_png(bytes));
    PB_ASSIGN(auto a, find_account(account_id));
    if (a.kind == "offline") return upload_offline(account_id, bytes, slim);
    return upload_microsoft(a, bytes, slim);
}

Result<SkinInfo> reset_skin(const std::string& account_id) {
    PB_ASSIGN(auto a, find_account(account_id));
    // A Microsoft account drops its active skin with a DELETE and then reloads the profile; an
    // offline account removes both files.
    if (a.kind != "offline") {
        PB_ASSIGN(auto session, session_of(a));
        net::Request req;
        req.method = "DELETE";
        req.url = std::string(acc::MC_SERVICES) + "/minecraft/profile/skins/active";
        req.bearer = session.access_token;
        PB_ASSIGN_CTX(auto resp, acc::request(req), "Network error resetting skin");
        if (!acc::is_success(resp.status))
            return Error("Could not reset skin (HTTP " + std::to_string(resp.status) + ")");
        return skin_info(account_id);
    }
    PB_ASSIGN(auto skin, skin_path(account_id));
    PB_ASSIGN(auto marker, slim_marker_path(account_id));
    (void)fs::remove_file(skin);
    (void)fs::remove_file(marker);
    return skin_info(account_id);
}

} // namespace pb::extras
