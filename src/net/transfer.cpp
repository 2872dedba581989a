#include "net/transfer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace pb::net::detail {
namespace {

std::filesystem::path part_path(const std::filesystem::path& dest) {
    auto p = dest;
    p += ".part";
    return p;
}

bool success(long status) { return status >= 200 && status <= 299; }

std::atomic<long> g_receive_buffer{0}; // libcurl's own: a larger one did not pay in the download benchmark

} // namespace

long receive_buffer() { return g_receive_buffer.load(); }
void set_receive_buffer(long bytes) { g_receive_buffer.store(bytes); }

Status check_https(const std::string& url) {
    if (url.rfind("https://", 0) != 0) return Error("refusing non-HTTPS download: " + url);
    return {};
}

Transfer::Transfer(const DownloadJob& job) : job_(job), part_(part_path(job.dest)) {
    if (job.sha1 && !job.sha1->empty()) sha1_.emplace(Algo::Sha1);
    if (job.sha512 && !job.sha512->empty()) sha512_.emplace(Algo::Sha512);
}

Transfer::~Transfer() {
    if (fd_ >= 0) ::close(fd_);
}

Status Transfer::begin(CURL* h) {
    h_ = h;
    curl_easy_setopt(h, CURLOPT_URL, job_.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    if (long size = receive_buffer(); size > 0) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, size);
    return {};
}

size_t Transfer::on_write(char* p, size_t n, size_t m, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    return t->write(t->h_, p, n * m);
}

// Returning less than len stops the transfer; failure_ says why.
size_t Transfer::write(CURL* h, const char* p, size_t len) {
    if (fd_ < 0) {
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (!success(status)) return failure_.emplace("HTTP " + status_text(status)), 0;
        if (auto st = open_part(); !st) return failure_.emplace(std::move(st).error()), 0;
    }
    bytes_ += len;
    if (job_.size && bytes_ > *job_.size) {
        remove_part();
        return failure_.emplace(fmt::format("size mismatch: expected {}, got {}", *job_.size, bytes_)), 0;
    }
    if (sha1_) sha1_->update(p, len);
    if (sha512_) sha512_->update(p, len);
    for (size_t off = 0; off < len;) {
        ssize_t w = ::write(fd_, p + off, len - off);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return failure_.emplace(Error::from_errno(errno)), 0;
        off += static_cast<size_t>(w);
    }
    return len;
}

// The folder is made only when the file cannot be created without it: most
// destinations of a batch share folders that exist already.
Status Transfer::open_part() {
    // Whatever sits at the partial name is left over from an earlier attempt:
    // it is replaced, and a link there is never written through.
    if (::unlink(part_.c_str()) != 0 && errno != ENOENT) return Error::from_errno(errno);
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    fd_ = ::open(part_.c_str(), flags, 0644);
    if (fd_ < 0 && errno == ENOENT && part_.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(part_.parent_path(), ec);
        if (ec) return Error::from_system(ec);
        fd_ = ::open(part_.c_str(), flags, 0644);
    }
    if (fd_ < 0) return Error::from_errno(errno);
    return {};
}

Status Transfer::close_part() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Error::from_errno(errno);
    return {};
}

void Transfer::remove_part() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::error_code ec;
    std::filesystem::remove(part_, ec);
}

Status Transfer::verify() {
    if (job_.size && *job_.size != bytes_)
        return Error(fmt::format("size mismatch: expected {}, got {}", *job_.size, bytes_));
    if (sha1_ && !hex_equal(sha1_->hex(), *job_.sha1)) return Error("SHA-1 mismatch");
    if (sha512_ && !hex_equal(sha512_->hex(), *job_.sha512)) return Error("SHA-512 mismatch");
    return {};
}

Status Transfer::end(CURL* h, CURLcode rc) {
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    auto st = finish(h, rc);
    // No partial file outlives a failed attempt (a cut stream, a stall, a
    // full disk): nothing ever reads one, so it would only pile up.
    if (!st) remove_part();
    return st;
}

Status Transfer::finish(CURL* h, CURLcode rc) {
    if (failure_) return *failure_;
    if (rc != CURLE_OK) return Error(curl_error(h, rc, errbuf_));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (!success(status)) return Error("HTTP " + status_text(status));
    if (fd_ < 0) PB_TRY(open_part()); // an empty body
    PB_TRY(close_part());
    PB_TRY(verify());
    std::error_code ec;
    std::filesystem::rename(part_, job_.dest, ec);
    if (ec) return Error::from_system(ec);
    return {};
}

} // namespace pb::net::detail
