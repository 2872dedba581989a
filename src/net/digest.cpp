/*
 * Computes SHA-1 and SHA-512 digests with OpenSSL's EVP interface, as lower-case hex. Digest
 * hashes data fed in pieces. file_digest_hex borrows a Worker from a process-wide idle list, so
 * its read buffer and both contexts serve file after file. The algorithm objects are fetched once
 * and shared by every context. hex_equal compares two hex texts ignoring ASCII case.
 */
#include "net/digest.hpp"

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/fs.hpp"
#include "net/net.hpp"

namespace pb::net {
namespace detail {
namespace {

using CtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

CtxPtr new_ctx() {
    CtxPtr c(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!c) {
        std::fprintf(stderr, "digest context\n");
        std::abort();
    }
    return c;
}

// Each byte becomes two lower-case digits, high nibble first: 0xA7 gives "a7". Finishing ends the
// context's digest, so it must be initialised again before reuse.
std::string finish_hex(EVP_MD_CTX* ctx) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out += digits[md[i] >> 4];
        out += digits[md[i] & 15];
    }
    return out;
}

// What a hashing thread reuses from file to file. The idle ones wait in a
// list shared by every thread, not in a thread_local (whose destructor frees
// another thread's memory in the Windows build: docs/architecture.md); there
// are as many as files were ever hashed at once.
struct Worker {
    static constexpr size_t kBuffer = 128 * 1024;
    std::unique_ptr<char[]> buf{new char[kBuffer]}; // not zeroed: read() fills what is used
    CtxPtr sha1 = new_ctx();
    CtxPtr sha512 = new_ctx();
    Worker* next_idle = nullptr;
    EVP_MD_CTX* ctx(Algo a) { return a == Algo::Sha1 ? sha1.get() : sha512.get(); }
};

struct IdleWorkers {
    std::mutex m;
    Worker* first = nullptr;
    size_t made = 0;
};
IdleWorkers& idle_workers() {
    static auto* idle = new IdleWorkers;
    return *idle;
}

// An idle worker (or a new one) for one file, put back when done.
class WorkerLease {
public:
    // A worker is popped from the idle list under the lock. When the list is empty, made is
    // counted under the lock but the worker itself is built outside it.
    WorkerLease() {
        auto& idle = idle_workers();
        {
            std::lock_guard g(idle.m);
            w_ = idle.first;
            if (w_) idle.first = w_->next_idle;
            else ++idle.made;
        }
        if (!w_) w_ = new Worker;
    }
    // The worker is pushed back to the front of the list and never freed, so made never falls.
    ~WorkerLease() {
        auto& idle = idle_workers();
        std::lock_guard g(idle.m);
        w_->next_idle = idle.first;
        idle.first = w_;
    }
    WorkerLease(const WorkerLease&) = delete;
    WorkerLease& operator=(const WorkerLease&) = delete;
    Worker& operator*() const { return *w_; }

private:
    Worker* w_ = nullptr;
};

} // namespace

size_t hashing_workers_made() {
    auto& idle = idle_workers();
    std::lock_guard g(idle.m);
    return idle.made;
}

const EVP_MD* fetched(Algo a) {
    // Each static is fetched once per process; a null result is reported only when that algorithm
    // is asked for.
    static const EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    static const EVP_MD* sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
    const EVP_MD* md = a == Algo::Sha1 ? sha1 : sha512;
    if (!md) {
        std::fprintf(stderr, "digest algorithm unavailable\n");
        std::abort();
    }
    return md;
}

Digest::Digest(Algo a) : ctx_(new_ctx()) { EVP_DigestInit_ex(ctx_.get(), fetched(a), nullptr); }

void Digest::update(const void* data, size_t len) { EVP_DigestUpdate(ctx_.get(), data, len); }

std::string Digest::hex() { return finish_hex(ctx_.get()); }

// Only ASCII capitals are folded: "AB12" matches "ab12", while texts of different length never
// match.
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

Result<std::string> file_digest_hex(const std::filesystem::path& p, Algo a) {
    PB_ASSIGN(fs::Fd in, fs::open_regular(p));
    WorkerLease lease;
    Worker& w = *lease;
    EVP_MD_CTX* ctx = w.ctx(a);
    // Re-initialising here is required, as the previous file's finish_hex left this context
    // finished.
    EVP_DigestInit_ex(ctx, fetched(a), nullptr);
    for (;;) {
        PB_ASSIGN(size_t n, fs::read_some(in, w.buf.get(), Worker::kBuffer));
        // A read of zero bytes marks end of file.
        if (n == 0) break;
        EVP_DigestUpdate(ctx, w.buf.get(), n);
    }
    return finish_hex(ctx);
}

} // namespace detail

Result<std::string> sha1_hex(const std::filesystem::path& p) { return detail::file_digest_hex(p, detail::Algo::Sha1); }
Result<std::string> sha512_hex(const std::filesystem::path& p) {
    return detail::file_digest_hex(p, detail::Algo::Sha512);
}

} // namespace pb::net
