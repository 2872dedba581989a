#pragma once
// SHA digests for downloads and file checks (internal).
#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pb::net::detail {

enum class Algo { Sha1, Sha512 };

// The algorithm fetched from the default provider once per process; a digest
// started from it skips OpenSSL's lookup by name on every initialisation.
const EVP_MD* fetched(Algo a);

class Digest {
public:
    explicit Digest(Algo a);
    void update(const void* data, size_t len);
    std::string hex(); // lower-case; ends the digest

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// Hash texts match when they have equal length and agree ignoring ASCII case.
bool hex_equal(std::string_view a, std::string_view b);

// The file's digest; open and read errors are the system error. Each thread
// keeps one read buffer and one context per algorithm for all the files it
// hashes.
Result<std::string> file_digest_hex(const std::filesystem::path& p, Algo a);

// How many of those (a buffer and the contexts each) this process has made: a
// thread hands its own back after each file, so there are as many as files
// were ever hashed at once.
size_t hashing_workers_made();

} // namespace pb::net::detail
