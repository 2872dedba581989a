/*
 * Makes minisign-format keys and signatures for tests with OpenSSL. A TestKey draws a random key
 * id and Ed25519 seed, derives the public key, and writes the public key file and an unencrypted
 * secret key file into its folder. sign hashes a file with BLAKE2b-512, or takes its raw bytes in
 * legacy mode, signs that, then signs the signature plus the trusted comment. It writes the result
 * beside the file as .minisig and returns it.
 */
#include "signing.hpp"

#include <memory>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace pbtest {
namespace {

// These deleters let unique_ptr free OpenSSL objects on every path, including when need throws.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Any OpenSSL failure becomes an exception, so a test stops instead of going on with a broken key
// or signature.
void need(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test signing: ") + what);
}

std::string bytes_of(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// The key is rebuilt from the 32-byte seed on each call. Ed25519 signs the whole message in one
// EVP_DigestSign call with no digest type, and the result must be exactly 64 bytes.
std::string ed25519_sign(const std::array<uint8_t, 32>& seed, const std::string& message) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    need(key && ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1, "Ed25519 key");
    std::string sig(64, '\0');
    size_t len = sig.size();
    need(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                        reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1 && len == 64,
         "Ed25519 signature");
    return sig;
}

// This is the prehash behind non-legacy "ED" signatures: a 64-byte digest of the whole content.
std::string blake2b512_of(const std::string& data) {
    MdCtx ctx(EVP_MD_CTX_new());
    std::string out(64, '\0');
    unsigned int len = 0;
    need(ctx && EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) == 1 &&
             EVP_DigestUpdate(ctx.get(), data.data(), data.size()) == 1 &&
             EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len) == 1 && len == 64,
         "BLAKE2b-512");
    return out;
}

} // namespace

TestKey::TestKey(const fs::path& folder) : dir(folder), pub(folder / "test.pub"), sec(folder / "test.key") {
    fs::create_directories(dir);
    need(RAND_bytes(key_id_.data(), static_cast<int>(key_id_.size())) == 1 &&
             RAND_bytes(seed_.data(), static_cast<int>(seed_.size())) == 1,
         "random bytes");
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed_.data(), seed_.size()));
    // len holds the buffer size on input and the written size on output, so checking it for 32
    // rejects a short key.
    size_t len = public_.size();
    need(key && EVP_PKEY_get_raw_public_key(key.get(), public_.data(), &len) == 1 && len == 32, "Ed25519 key");
    const std::string id = bytes_of(key_id_.data(), key_id_.size());
    write_file(pub, "untrusted comment: minisign public key\n" +
                        base64_text("Ed" + id + bytes_of(public_.data(), public_.size())) + "\n");
    // minisign's secret key without a password: algorithm "Ed", no key
    // derivation, checksum "B2" (left zero, as minisign leaves it for such
    // keys), salt and limits unused, then the key id, the secret key (seed
    // and public key) and the checksum.
    std::string raw = std::string("Ed") + std::string(2, '\0') + "B2" + std::string(48, '\0') + id +
                      bytes_of(seed_.data(), seed_.size()) + bytes_of(public_.data(), public_.size()) +
                      std::string(32, '\0');
    write_file(sec, "untrusted comment: minisign encrypted secret key\n" + base64_text(raw) + "\n");
}

std::string TestKey::public_text() const { return read_file(pub); }

std::string TestKey::sign(const fs::path& file, const std::string& trusted_comment, bool legacy) const {
    const std::string content = read_file(file);
    // Legacy "Ed" signs the raw content; "ED" signs its BLAKE2b-512 digest instead.
    const std::string signature = ed25519_sign(seed_, legacy ? content : blake2b512_of(content));
    // The global signature binds the trusted comment to the file signature, so changing either one
    // makes verification fail.
    const std::string global = ed25519_sign(seed_, signature + trusted_comment);
    std::string text = "untrusted comment: signature from minisign secret key\n" +
                       base64_text((legacy ? "Ed" : "ED") + bytes_of(key_id_.data(), key_id_.size()) + signature) +
                       "\ntrusted comment: " + trusted_comment + "\n" + base64_text(global) + "\n";
    fs::path sig = file;
    sig += ".minisig";
    write_file(sig, text);
    return text;
}

std::string base64_text(const std::string& bytes) {
    // EVP_EncodeBlock writes 4 characters per started 3-byte group plus a NUL. For example, 10
    // bytes give 4*4+1 = 17. It returns 16, and the resize drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string release_comment(const std::string& version, const std::string& target) {
    // target is written into the trusted comment, naming the platform the signature is made for.
    return "timestamp:1700000000 file:pebblehorn version:" + version + " target:" + target;
}

} // namespace pbtest
