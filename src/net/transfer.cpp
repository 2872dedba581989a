/*
 * One download attempt, driven in a fixed order: begin points the handle's URL, error buffer and
 * write callback at this Transfer, libcurl then runs and feeds body bytes to write, and end turns
 * the outcome into one Status. Each chunk passes a status check (first chunk only), the size cap
 * and both optional hashes before it reaches the part file. failure_ carries the reason out of the
 * callback, since libcurl only sees a short count. On success the part file is closed, verified
 * and committed; on any failure it is discarded.
 */
#include "net/transfer.hpp"

#include <fmt/format.h>

#include <atomic>

namespace pb::net::detail {
namespace {

bool success(long status) { return status >= 200 && status <= 299; }

// 0 means no size was set, so begin leaves libcurl's buffer size alone; being atomic, it can be
// set and read from different threads without a data race.
std::atomic<long> g_receive_buffer{0}; // libcurl's own: a larger one did not pay in the download benchmark

} // namespace

long receive_buffer() { return g_receive_buffer.load(); }
void set_receive_buffer(long bytes) { g_receive_buffer.store(bytes); }

Status check_https(const std::string& url) {
    if (url.rfind("https://", 0) != 0) return Error("refusing non-HTTPS download: " + url);
    return {};
}

Transfer::Transfer(const DownloadJob& job) : job_(job), part_(job.dest_path()) {
    // A hash runs only when the job gives a non-empty expected value; verify skips the other one.
    if (job.sha1 && !job.sha1->empty()) sha1_.emplace(Algo::Sha1);
    if (job.sha512 && !job.sha512->empty()) sha512_.emplace(Algo::Sha512);
}

Transfer::~Transfer() = default;

Status Transfer::begin(CURL* h) {
    h_ = h;
    curl_easy_setopt(h, CURLOPT_URL, job_.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    if (long size = receive_buffer(); size > 0) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, size);
    floor_.emplace(h);
    return {};
}

// ud is the this that begin stored as WRITEDATA; n * m is the chunk's byte count.
size_t Transfer::on_write(char* p, size_t n, size_t m, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    return t->write(t->h_, p, n * m);
}

// Returning less than len stops the transfer; failure_ says why.
size_t Transfer::write(CURL* h, const char* p, size_t len) {
    // The part file opens on the first body bytes, so an error answer never creates one; the comma
    // expressions record the reason and return 0, which makes libcurl stop the transfer.
    if (!part_.is_open()) {
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (!success(status)) return failure_.emplace("HTTP " + status_text(status)), 0;
        if (auto st = part_.open(); !st) return failure_.emplace(std::move(st).error()), 0;
    }
    bytes_ += len;
    // The cap is checked before hashing and writing, so an oversized body stops as soon as it
    // passes the size: with size 100 and chunks of 60 and 60, the second makes 120 > 100 and the
    // file is discarded.
    if (job_.size && bytes_ > *job_.size) {
        part_.discard();
        return failure_.emplace(fmt::format("size mismatch: expected {}, got {}", *job_.size, bytes_)), 0;
    }
    if (sha1_) sha1_->update(p, len);
    if (sha512_) sha512_->update(p, len);
    if (auto st = part_.write(std::string_view(p, len)); !st) return failure_.emplace(std::move(st).error()), 0;
    return len;
}

Status Transfer::verify() {
    // The exact size is checked again because a short body never trips the cap in write.
    if (job_.size && *job_.size != bytes_)
        return Error(fmt::format("size mismatch: expected {}, got {}", *job_.size, bytes_));
    if (sha1_ && !hex_equal(sha1_->hex(), *job_.sha1)) return Error("SHA-1 mismatch");
    if (sha512_ && !hex_equal(sha512_->hex(), *job_.sha512)) return Error("SHA-512 mismatch");
    return {};
}

Status Transfer::end(CURL* h, CURLcode rc) {
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    auto st = finish(h, rc);
    floor_.reset();
    // No partial file outlives a failed attempt (a cut stream, a stall, a
    // full disk): nothing ever reads one, so it would only pile up.
    if (!st) part_.discard();
    return st;
}

Status Transfer::finish(CURL* h, CURLcode rc) {
    // A callback failure outranks rc, which would only say that the write was refused.
    if (failure_) return *failure_;
    if (rc != CURLE_OK) return Error(floor_ ? floor_->error(rc, errbuf_) : curl_error(h, rc, errbuf_));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (!success(status)) return Error("HTTP " + status_text(status));
    // A 2xx answer with an empty body never calls write, so the file is opened here and an empty
    // file is still committed.
    if (!part_.is_open()) PB_TRY(part_.open()); // an empty body
    PB_TRY(part_.close());
    PB_TRY(verify());
    return part_.commit();
}

} // namespace pb::net::detail
