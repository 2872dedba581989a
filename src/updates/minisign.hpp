#pragma once
// minisign signatures with Ed25519 keys, prehashed form ("ED"): the signed
// message is the BLAKE2b-512 digest of the file; a second (global) signature
// covers the first signature followed by the trusted comment.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pb::updates {

struct PublicKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> key{};
};

struct Signature {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment; // the text after "trusted comment: "
    std::array<uint8_t, 64> global_signature{};
};

// A public key file's text ("untrusted comment: ..." and the key line), the
// Base64 form of that text, or the key line alone.
Result<PublicKey> parse_public_key(std::string_view text);
// A signature file's text (four lines) or the Base64 form of that text.
Result<Signature> parse_signature(std::string_view text);

// The key matches and the global signature covers the trusted comment, so
// the comment can be believed. Nothing about the file yet.
Status verify_trusted_comment(const PublicKey& key, const Signature& sig);
// verify_trusted_comment, then the file's BLAKE2b-512 digest against the signature.
Status verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file);

} // namespace pb::updates
