#pragma once
// SHA digests for downloads and file checks (internal).
#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pb::net::detail {

class Digest {
public:
    explicit Digest(const EVP_MD* md);
    void update(const void* data, size_t len);
    std::string hex(); // lower-case; ends the digest

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// Hash texts match when they have equal length and agree ignoring ASCII case.
bool hex_equal(std::string_view a, std::string_view b);

// The file read in 64 KiB blocks; open and read errors are the system error.
Result<std::string> file_digest_hex(const std::filesystem::path& p, const EVP_MD* md);

} // namespace pb::net::detail
