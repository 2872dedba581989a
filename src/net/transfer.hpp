#pragma once
// One attempt at one download: the body streams into "<dest>.part" while it is
// hashed, then the checks run and the file is renamed into place (internal).
#include <chrono>
#include <optional>

#include "core/fs.hpp"
#include "net/curl_setup.hpp"
#include "net/digest.hpp"
#include "net/net.hpp"

namespace pb::net::detail {

class Transfer {
public:
    explicit Transfer(const DownloadJob& job);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Sets URL and callbacks on h (the folder is made with the file).
    Status begin(CURL* h);
    // After the transfer ended with rc: status, checks and rename.
    Status end(CURL* h, CURLcode rc);

private:
    static size_t on_write(char* p, size_t n, size_t m, void* ud);
    size_t write(CURL* h, const char* p, size_t len);
    Status finish(CURL* h, CURLcode rc);
    Status verify();

    const DownloadJob& job_;
    fs::PartFile part_;
    CURL* h_ = nullptr;
    std::optional<FloorWatch> floor_; // while the transfer runs
    uint64_t bytes_ = 0;
    std::optional<Digest> sha1_;
    std::optional<Digest> sha512_;
    std::optional<Error> failure_; // set inside the write callback
    char errbuf_[CURL_ERROR_SIZE] = {0};
};

// The receive buffer each transfer asks libcurl for; 0 leaves libcurl's own.
long receive_buffer();
void set_receive_buffer(long bytes); // benchmarks compare sizes

// "https://" exactly, else the refusal text.
Status check_https(const std::string& url);

// 400, 800, 1200 ms after attempts 0, 1, 2.
inline std::chrono::milliseconds retry_pause(int attempt) { return std::chrono::milliseconds(400 * (attempt + 1)); }
inline constexpr int kAttempts = 3;

} // namespace pb::net::detail
