#pragma once
// Self-update: the update endpoint, the server's description of an update,
// and the install (download, signature check, then the new build takes over).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "updates/minisign.hpp"

namespace pb::updates {

// What this build asks the server for: the packages of its own system.
#ifdef _WIN32
inline constexpr std::string_view kTarget = "windows";
inline constexpr std::string_view kPlatformKey = "windows-x86_64";
#else
inline constexpr std::string_view kTarget = "linux";
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
#endif
inline constexpr std::string_view kArch = "x86_64";

// The maker's key for package signatures (a minisign public key file, Base64).
const std::string& builtin_public_key();
// Test-only: the runner and an automated launcher may verify against another
// key; the shipped launcher never calls this.
void set_test_public_key(std::string key_text);
Result<PublicKey> public_key();

// The endpoint: updateUrl (or the built-in default when it is empty), trimmed
// and without trailing "/"; none when that is empty or fails the address rule.
std::optional<std::string> update_endpoint(const std::string& update_url);

struct Updater {
    std::string check_url; // endpoint + "/{kTarget}/x86_64/{current}"
    long timeout_s = 0;
};
// "no update server configured" without an endpoint; the URL parser's text
// when the address does not parse.
Result<Updater> build_updater(const std::string& update_url, long timeout_s);

struct Offer {
    std::string version;
    std::optional<std::string> notes;
    std::string url;
    std::string signature; // the minisign signature text as the server gave it
};

// The server's description read for this platform: `platforms` by
// kPlatformKey, else top-level `url` and `signature`.
Result<Offer> read_manifest(const Json& doc);

// Asks the server. None for 204 or a version not greater than the running one.
Result<std::optional<Offer>> check(const Updater& u);

// The offer's signature can be read, was made with the update key, and its
// trusted comment names the offered version and this platform (the package
// itself is verified once downloaded).
Status check_signature(const Offer& offer);

// The signature's trusted comment, verified against `key`, binds `version`
// and this platform ("version:X" and "target:linux-x86_64" among its
// space- or tab-separated words).
Status check_binding(const PublicKey& key, const Signature& sig, const std::string& version);

// Whether an update can be installed over `exe`, with the reason when not.
// On Windows the installer replaces and starts again the programs it
// installs (platform/setup_contract.hpp), so a copy of the program under
// another name cannot be updated; on Linux the package takes the place of
// `exe` itself, whatever its name.
Status can_install_over(const std::filesystem::path& exe);

// Downloads the offered package (one pb:update-progress event per chunk),
// verifies it against the update key and installs it, ending this process in
// favour of the new build; returns only when that fails, with the reason. A
// package that fails any check is deleted and never runs nor touches `exe`.
// The updater's time-out bounds the whole download.
// - Linux: the package is the program. It is downloaded to "<exe>.part",
//   renamed over `exe` and started in place of this process (same process id,
//   same arguments).
// - Windows: the package is Pebblehorn's installer (platform/setup_contract.hpp),
//   downloaded into a fresh private folder under the user's temporary folder
//   and started in passive mode; it waits for this process to end, replaces
//   the program in the folder of `exe` and starts it again with this process's
//   arguments and standard handles.
Error install(const Updater& u, const Offer& offer, const std::filesystem::path& exe);

// Removes what earlier updates of `exe` left behind, where it can (nothing
// on Linux).
void remove_leftovers(const std::filesystem::path& exe);

} // namespace pb::updates
