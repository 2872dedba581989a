#pragma once
// A minisign key pair made by the test, and minisign signatures made in the
// test process with it (Ed25519 through OpenSSL), so no signing program is
// needed to test the updater.
#include <array>
#include <cstdint>
#include <string>

#include "support/testing.hpp"

namespace pbtest {

struct TestKey {
    // The public key file (test.pub) and an unencrypted minisign secret key
    // file (test.key, for scripts/release.sh) are written to `folder`.
    fs::path dir, pub, sec;
    explicit TestKey(const fs::path& folder);
    std::string public_text() const;
    // Signs `file` with this trusted comment, writes "<file>.minisig" and
    // answers its text. Prehashed ("ED": the BLAKE2b-512 digest of the file is
    // signed) unless `legacy` ("Ed": the file's bytes are signed).
    std::string sign(const fs::path& file, const std::string& trusted_comment, bool legacy = false) const;

private:
    std::array<uint8_t, 8> key_id_{};
    std::array<uint8_t, 32> seed_{}, public_{};
};

// What this build's updater asks for: its system in the check address, and
// its platform in the server's answer and in a package's trusted comment;
// another platform's name, for packages that are not this build's.
#ifdef _WIN32
inline const std::string kUpdateSystem = "windows", kUpdatePlatform = "windows-x86_64", kForeignPlatform = "linux-x86_64";
#else
inline const std::string kUpdateSystem = "linux", kUpdatePlatform = "linux-x86_64", kForeignPlatform = "windows-x86_64";
#endif

// "version:V target:T", as the release script writes it (T: this build's platform
// unless given).
std::string release_comment(const std::string& version, const std::string& target = kUpdatePlatform);

// Base64 (standard alphabet, padded), as an update server sends keys and signatures.
std::string base64_text(const std::string& bytes);

} // namespace pbtest
