/*
 * Parses minisign public keys and signatures and verifies them with Ed25519 through OpenSSL. The
 * key and signature texts may come raw or Base64-encoded; file_text turns either into lines that
 * begin with an untrusted comment. verify_trusted_comment checks the key id and the global
 * signature over the signature bytes plus the trusted comment. verify_file runs that check first,
 * then hashes the file with BLAKE2b-512 and checks the signature over that digest.
 */
#include "updates/minisign.hpp"

#include "core/base64.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"

#include <cstring>
#include <memory>
#include <vector>


#include <openssl/evp.h>

namespace pb::updates {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Strips only space, tab, CR and LF from both ends.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// Splits on LF, drops a CR before it, and removes trailing empty lines but keeps inner ones:
// "a\r\nb\n\n" gives ["a","b"].
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

// The text itself when it holds an untrusted comment, else its Base64 decoding.
Result<std::string> file_text(std::string_view text, std::string_view what) {
    text = trim(text);
    // rfind at position 0 is a starts-with test: raw text is used as is; anything else must
    // Base64-decode to such text.
    if (text.rfind(kUntrusted, 0) == 0) return std::string(text);
    auto decoded = pb::base64_decode(text);
    if (!decoded || decoded->rfind(kUntrusted, 0) != 0) return Error("invalid " + std::string(what));
    return std::move(*decoded);
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The signature length is fixed at 64 bytes, the Ed25519 size. A key that OpenSSL cannot load or a
// failed context gives false, not an error.
bool ed25519_verify(const PublicKey& key, const uint8_t* sig, const uint8_t* msg, size_t len) {
    std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

// Opens the file without following links and feeds it to the digest in 64 KiB chunks until a read
// returns 0.
Result<std::array<uint8_t, 64>> blake2b512(const std::filesystem::path& file) {
    PB_ASSIGN_CTX(fs::Fd in, fs::open_regular(file, fs::Follow::No), "reading " + fs::path_to_utf8(file));
    std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx(EVP_MD_CTX_new());
    std::array<uint8_t, 64> out{};
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) == 1;
    std::vector<char> buf(1 << 16);
    while (ok) {
        PB_ASSIGN_CTX(size_t n, fs::read_some(in, buf.data(), buf.size()), "reading " + fs::path_to_utf8(file));
        if (n == 0) break;
        ok = EVP_DigestUpdate(ctx.get(), buf.data(), n) == 1;
    }
    unsigned int len = 0;
    // Any failed OpenSSL step, or a digest length other than 64, is reported as the algorithm
    // being unavailable.
    if (!ok || EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != out.size())
        return Error("BLAKE2b-512 is not available");
    return out;
}

} // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
    std::string_view key_line = trim(text);
    std::string owned;
    // One 56-character line that does not start with an untrusted comment is taken as the bare key
    // line. 56 Base64 characters decode to 42 bytes. Anything else is read as a key file.
    if (key_line.find('\n') != std::string_view::npos || key_line.rfind(kUntrusted, 0) == 0 || key_line.size() != 56) {
        PB_ASSIGN(owned, file_text(text, "minisign public key"));
        auto ls = lines(owned);
        // A key file must hold exactly two lines after trailing blank lines are dropped: the
        // comment, then the key line.
        if (ls.size() != 2) return Error("invalid minisign public key");
        key_line = trim(ls[1]);
    }
    auto raw = pb::base64_decode(key_line);
    // 42 bytes are 2 algorithm bytes ("Ed"), an 8-byte key id and the 32-byte key, copied out
    // below by offset.
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return Error("invalid minisign public key");
    PublicKey k;
    std::memcpy(k.key_id.data(), raw->data() + 2, 8);
    std::memcpy(k.key.data(), raw->data() + 10, 32);
    return k;
}

Result<Signature> parse_signature(std::string_view text) {
    PB_ASSIGN(auto owned, file_text(text, "minisign signature"));
    auto ls = lines(owned);
    // The four lines are the untrusted comment, the signature line, the trusted comment and the
    // global signature.
    if (ls.size() != 4 || ls[2].rfind(kTrusted, 0) != 0) return Error("invalid minisign signature");
    auto raw = pb::base64_decode(trim(ls[1]));
    // 74 bytes are 2 algorithm bytes, an 8-byte key id and a 64-byte signature.
    if (!raw || raw->size() != 74) return Error("invalid minisign signature");
    // Only "ED", the prehashed form, is accepted; a signature line starting "Ed" is refused here.
    if (raw->compare(0, 2, "ED") != 0) return Error("unsupported signature algorithm (only prehashed Ed25519 is accepted)");
    auto global = pb::base64_decode(trim(ls[3]));
    if (!global || global->size() != 64) return Error("invalid minisign signature");
    Signature s;
    std::memcpy(s.key_id.data(), raw->data() + 2, 8);
    std::memcpy(s.signature.data(), raw->data() + 10, 64);
    s.trusted_comment = std::string(ls[2].substr(kTrusted.size()));
    std::memcpy(s.global_signature.data(), global->data(), 64);
    return s;
}

Status verify_trusted_comment(const PublicKey& key, const Signature& sig) {
    // The key ids are compared before any cryptography, so a signature from another key fails with
    // a clear message.
    if (key.key_id != sig.key_id) return Error("the signature was made with another key");
    // The global signature covers the 64 signature bytes followed by the trusted comment's bytes,
    // in that order.
    std::string message(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    message += sig.trusted_comment;
    if (!ed25519_verify(key, sig.global_signature.data(), reinterpret_cast<const uint8_t*>(message.data()), message.size()))
        return Error("the signature's trusted comment does not verify");
    return {};
}

Status verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file) {
    PB_TRY(verify_trusted_comment(key, sig));
    // The file is hashed only after the trusted comment verifies.
    PB_ASSIGN(auto digest, blake2b512(file));
    if (!ed25519_verify(key, sig.signature.data(), digest.data(), digest.size()))
        return Error("the package's signature does not verify");
    return {};
}

} // namespace pb::updates
