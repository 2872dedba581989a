#include "net/digest.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "net/net.hpp"

namespace pb::net {
namespace detail {

Digest::Digest(const EVP_MD* md) : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), md, nullptr); }

void Digest::update(const void* data, size_t len) { EVP_DigestUpdate(ctx_.get(), data, len); }

std::string Digest::hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), md, &len);
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out += digits[md[i] >> 4];
        out += digits[md[i] & 15];
    }
    return out;
}

bool hex_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

Result<std::string> file_digest_hex(const std::filesystem::path& p, const EVP_MD* md) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error::from_errno(errno);
    Digest d(md);
    std::vector<char> buf(64 * 1024);
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return Error::from_errno(e);
        }
        if (n == 0) break;
        d.update(buf.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    return d.hex();
}

} // namespace detail

Result<std::string> sha1_hex(const std::filesystem::path& p) { return detail::file_digest_hex(p, EVP_sha1()); }
Result<std::string> sha512_hex(const std::filesystem::path& p) { return detail::file_digest_hex(p, EVP_sha512()); }

} // namespace pb::net
