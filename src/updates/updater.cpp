#include "updates/updater.hpp"

#include <cctype>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "core/events.hpp"
#include "app/version.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "net/net.hpp"
#include "net/url.hpp"
#ifdef _WIN32
#include "platform/handover.hpp"
#include "platform/setup_contract.hpp"
#else
#include "platform/self_exe.hpp"
#endif
#include "settings/settings.hpp"
#include "updates/semver.hpp"

namespace pb::updates {
namespace {

// minisign public key of the maker's release key (Base64 of the key file).
constexpr const char* kBuiltinKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjMyRjMyOTE0NzZFQ0M0QwpSV1JNekc1SGtUSXZzMmt5TVIvOXM2L2dMS3ZhVExCWUM0Q3MvRllFMllUM0N4SHJJOVJrejFwTwo=";

std::mutex g_key_m;
std::string g_test_key;

std::string trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return std::string(s.substr(a, b - a));
}

Result<std::string> text_member(const Json& obj, const char* key) {
    const Json* v = json::find(obj, key);
    if (!v || !v->is_string()) return Error(fmt::format("missing `{}`", key));
    return v->get<std::string>();
}

Json progress_payload(uint64_t received, std::optional<uint64_t> length) {
    Json p = Json::object();
    p["downloaded"] = received;
    p["total"] = length ? Json(*length) : Json(nullptr);
    return p;
}

// Streams the package into `part` (created new, owner-only until checked).
Status fetch_package(const Updater& u, const Offer& offer, fs::PartFile& part) {
    const std::string part_name = fs::path_to_utf8(part.path());
    PB_TRY_CTX(part.open(0600), "creating " + part_name);
    net::StreamRequest req;
    req.url = offer.url;
    req.headers = {"Accept: application/octet-stream"};
    req.allow_plain_http = true; // the address passed the rule in check()
    req.timeout_ms = u.timeout_s * 1000;
    req.on_chunk = [&](std::string_view chunk, uint64_t received, std::optional<uint64_t> length) -> Status {
        PB_TRY_CTX(part.write(chunk), "writing " + part_name);
        events::emit("pb:update-progress", progress_payload(received, length));
        return {};
    };
    auto o = net::stream(req);
    if (o.error) return std::move(*o.error);
    if (o.status < 200 || o.status > 299)
        return Error(fmt::format("Download request failed with status: {}", net::status_text(o.status)));
    PB_TRY_CTX(part.sync(), "writing " + part_name);
    PB_TRY_CTX(part.close(), "writing " + part_name);
    return {};
}

#ifndef _WIN32
// Linux: the verified package takes the program's place with its mode.
Status replace_exe(fs::PartFile& part, const std::filesystem::path& exe) {
    auto info = fs::probe(exe, fs::Follow::Yes);
    uint32_t mode = info ? (info->mode & 0777) : 0755;
    PB_TRY_CTX(fs::set_mode(part.path(), mode), "preparing " + fs::path_to_utf8(part.path()));
    PB_TRY_CTX(part.commit(), "replacing " + fs::path_to_utf8(exe));
    (void)fs::sync_dir(exe.parent_path()); // the rename is done; a failed flush changes nothing
    return {};
}
#endif

} // namespace

const std::string& builtin_public_key() {
    static const std::string key = kBuiltinKey;
    return key;
}

void set_test_public_key(std::string key_text) {
    std::lock_guard g(g_key_m);
    g_test_key = std::move(key_text);
}

Result<PublicKey> public_key() {
    std::string text;
    {
        std::lock_guard g(g_key_m);
        text = g_test_key.empty() ? builtin_public_key() : g_test_key;
    }
    return parse_public_key(text).context("reading the update key");
}

std::optional<std::string> update_endpoint(const std::string& update_url) {
    std::string chosen = trim(update_url);
    if (chosen.empty()) chosen = std::string(settings::kDefaultBackendUrl) + "/v1/update";
    chosen = trim(chosen);
    while (!chosen.empty() && chosen.back() == '/') chosen.pop_back();
    if (chosen.empty() || !is_allowed_backend_url(chosen)) return std::nullopt;
    return chosen;
}

Result<Updater> build_updater(const std::string& update_url, long timeout_s) {
    auto endpoint = update_endpoint(update_url);
    if (!endpoint) return Error("no update server configured");
    Updater u;
    u.check_url = fmt::format("{}/{}/{}/{}", *endpoint, kTarget, kArch, app::version());
    PB_TRY(net::parse_url(u.check_url));
    u.timeout_s = timeout_s;
    return u;
}

Result<Offer> read_manifest(const Json& doc) {
    PB_TRY(json::expect_object(doc, "an update description"));
    Offer o;
    PB_ASSIGN(o.version, text_member(doc, "version"));
    if (const Json* n = json::find(doc, "notes"); n && n->is_string()) o.notes = n->get<std::string>();
    const Json* entry = &doc;
    if (const Json* platforms = json::find(doc, "platforms"); platforms && platforms->is_object()) {
        entry = json::find(*platforms, kPlatformKey);
        if (!entry || !entry->is_object())
            return Error(fmt::format("the update server offers no package for {}", kPlatformKey));
    }
    PB_ASSIGN(o.url, text_member(*entry, "url"));
    PB_ASSIGN(o.signature, text_member(*entry, "signature"));
    return o;
}

Status check_binding(const PublicKey& key, const Signature& sig, const std::string& version) {
    PB_TRY(verify_trusted_comment(key, sig));
    std::string claimed_version, claimed_target;
    std::istringstream words(sig.trusted_comment);
    for (std::string w; words >> w;) {
        if (w.rfind("version:", 0) == 0) claimed_version = w.substr(8);
        else if (w.rfind("target:", 0) == 0) claimed_target = w.substr(7);
    }
    if (claimed_version != version)
        return Error(fmt::format("the package is signed as version {}, not {}",
                                 claimed_version.empty() ? "(none)" : claimed_version, version));
    if (claimed_target != kPlatformKey)
        return Error(fmt::format("the package is signed for {}, not {}",
                                 claimed_target.empty() ? "(no platform)" : claimed_target, kPlatformKey));
    return {};
}

Result<std::optional<Offer>> check(const Updater& u) {
    net::Request req;
    req.url = u.check_url;
    req.headers = {"Accept: application/json"};
    req.timeout_ms = u.timeout_s * 1000;
    req.allow_plain_http = true; // the endpoint passed the address rule
    PB_ASSIGN(auto resp, net::send(req));
    if (resp.status == 204) return std::optional<Offer>{};
    if (resp.status < 200 || resp.status > 299)
        return Error(fmt::format("the update server answered {}", net::status_text(resp.status)));
    PB_ASSIGN_CTX(auto doc, json::parse_strict(resp.body), "reading the update description");
    PB_ASSIGN_CTX(auto offer, read_manifest(doc), "reading the update description");
    PB_ASSIGN_CTX(auto offered, parse_semver(offer.version), "reading the update description");
    PB_ASSIGN(auto current, parse_semver(app::version()));
    if (compare(offered, current) <= 0) return std::optional<Offer>{};
    if (!is_allowed_backend_url(offer.url))
        return Error("the package address must use HTTPS (or localhost during development)");
    return std::optional<Offer>(std::move(offer));
}

Status check_signature(const Offer& offer) {
    PB_ASSIGN(auto key, public_key());
    PB_ASSIGN_CTX(auto sig, parse_signature(offer.signature), "reading the package signature");
    return check_binding(key, sig, offer.version);
}

namespace {

// Checks the signature's binding, streams the package into `part` and
// verifies its bytes. A package that fails any check is never used: the
// partial file goes with `part`.
Status fetch_verified(const Updater& u, const Offer& offer, fs::PartFile& part) {
    PB_ASSIGN(auto key, public_key());
    PB_ASSIGN_CTX(auto sig, parse_signature(offer.signature), "reading the package signature");
    PB_TRY(check_binding(key, sig, offer.version));
    PB_TRY(fetch_package(u, offer, part));
    return verify_file(key, sig, part.path());
}

#ifdef _WIN32
// Each download of the installer gets a fresh private folder here, under the
// user's temporary folder, named by fs::Staging ("<prefix>XXXXXX") and marked
// as this process's (fs::OwnerMark).
constexpr std::string_view kUpdateFolderPrefix = "pebblehorn-update-";
Result<std::filesystem::path> temp_folder() {
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) return Error::from_system(ec).context("finding the temporary folder");
    return temp;
}

// The package is the update's installer: it is downloaded and verified in a
// folder of its own and started in passive mode; it replaces the program
// once this process has ended, and starts it again.
Error hand_over(const Updater& u, const Offer& offer, const std::filesystem::path& exe) {
    PB_ASSIGN(auto temp, temp_folder());
    PB_ASSIGN_CTX(auto folder, fs::Staging::make_marked(temp, kUpdateFolderPrefix),
                  "making a folder for the update in " + fs::path_to_utf8(temp));
    fs::PartFile part(folder.dir() / "pebblehorn-setup.exe");
    PB_TRY(fetch_verified(u, offer, part));
    PB_TRY_CTX(part.commit(), "saving the update's installer");
    return platform::start_update_installer(part.target(), exe);
}

#else
// The package is the program itself: it is downloaded beside the program,
// verified, renamed over it, and started in place of this process.
Error hand_over(const Updater& u, const Offer& offer, const std::filesystem::path& exe) {
    fs::PartFile part(exe);
    PB_TRY(fetch_verified(u, offer, part));
    PB_TRY(replace_exe(part, exe));
    return platform::restart_self(exe);
}
#endif

} // namespace

Status can_install_over(const std::filesystem::path& exe) {
#ifdef _WIN32
    const std::string name = fs::path_to_utf8(exe.filename());
    if (!platform::setup::is_installed_program(name)) return Error("the installer updates pebblehorn.exe, not " + name);
#else
    (void)exe;
#endif
    return {};
}

Error install(const Updater& u, const Offer& offer, const std::filesystem::path& exe) {
    // Two installs at once would write the same files.
    static std::mutex one_at_a_time;
    std::lock_guard g(one_at_a_time);
    return hand_over(u, offer, exe);
}

void remove_leftovers(const std::filesystem::path& exe) {
    // Windows: a copy of the program that still ran when the installer
    // replaced it, and the folders earlier updates made and marked as theirs
    // (one whose installer still runs stays for a later call). A folder of
    // that name that is not marked, or whose process still runs, is not
    // this call's to remove.
    fs::remove_replaced_copies(exe);
#ifdef _WIN32
    auto temp = temp_folder();
    if (!temp) return;
    auto listed = fs::list_dir(*temp);
    if (!listed) return;
    for (const auto& e : *listed)
        if (e.kind == fs::Kind::Dir && fs::marked_staging_pid(e.name, kUpdateFolderPrefix)) {
            // An installer that still runs from its folder keeps its file,
            // and the mark stays beside it for a later call.
            auto dir = *temp / fs::path_from_utf8(e.name);
            if (fs::mark_state(dir) == fs::MarkState::Abandoned) (void)fs::remove_marked_tree(dir);
        }
#endif
}

} // namespace pb::updates
