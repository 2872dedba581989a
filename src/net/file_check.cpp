// Download jobs, the download parallelism and the check for files already present.

#include <algorithm>
#include <atomic>

#include "core/fs.hpp"
#include "net/digest.hpp"
#include "net/net.hpp"

namespace pb::net {
namespace {

// Builds download jobs with empty hash texts dropped, keeps the process-wide download parallelism,
// and decides whether a job's file on disk, or bytes already read from it, match the job. The
// limit lives in an atomic that starts at 16; set_download_limit clamps to 1..64 before storing,
// so 0 gives 1 and 1000 gives 64. file_ok and bytes_ok check in the same order: size first, then
// SHA-1 if set, otherwise SHA-512, and a job with no hash passes on size alone.
std::atomic<uint32_t> g_limit{16};

std::optional<std::string> non_empty(std::optional<std::string> h) {
    // An engaged but empty hash becomes nullopt, so it never counts as a hash to compare.
    if (h && h->empty()) return std::nullopt;
    return h;
}

} // namespace

DownloadJob::DownloadJob(std::string u, const std::filesystem::path& d)
    : url(std::move(u)), dest(fs::path_to_utf8(d)) {}

std::filesystem::path DownloadJob::dest_path() const { return fs::path_from_utf8(dest); }

DownloadJob& DownloadJob::with_sha1(std::optional<std::string> h) {
    sha1 = non_empty(std::move(h));
    return *this;
}

DownloadJob& DownloadJob::with_sha512(std::optional<std::string> h) {
    sha512 = non_empty(std::move(h));
    return *this;
}

uint32_t download_limit() { return g_limit.load(); }

void set_download_limit(uint64_t n) { g_limit.store(static_cast<uint32_t>(std::clamp<uint64_t>(n, 1, 64))); }

bool file_ok(const DownloadJob& job, bool verify) {
    auto info = fs::probe(job.dest_path(), fs::Follow::Yes);
    if (!info || info->kind != fs::Kind::File) return false;
    // With a known size and verify off, a size match alone accepts the file; without a known size
    // the hash check runs even when verify is false.
    if (job.size) {
        if (info->size != *job.size) return false;
        if (!verify) return true;
    }
    // An empty hash text counts as absent, also on a job built field by field.
    if (job.sha1 && !job.sha1->empty()) {
        auto h = sha1_hex(job.dest_path());
        // SHA-1 wins when both are set, so SHA-512 is then never checked; a file that cannot be
        // hashed fails.
        return h && detail::hex_equal(*h, *job.sha1);
    }
    if (job.sha512 && !job.sha512->empty()) {
        auto h = sha512_hex(job.dest_path());
        return h && detail::hex_equal(*h, *job.sha512);
    }
    return true;
}

bool bytes_ok(const DownloadJob& job, std::string_view bytes) {
    // Without a size, any length goes on to the hash step.
    if (job.size && bytes.size() != *job.size) return false;
    auto matches = [&](detail::Algo a, const std::optional<std::string>& want) {
        detail::Digest d(a);
        d.update(bytes.data(), bytes.size());
        return detail::hex_equal(d.hex(), *want);
    };
    if (job.sha1 && !job.sha1->empty()) return matches(detail::Algo::Sha1, job.sha1);
    if (job.sha512 && !job.sha512->empty()) return matches(detail::Algo::Sha512, job.sha512);
    return true;
}

} // namespace pb::net
