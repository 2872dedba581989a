#pragma once
// The process-wide libcurl set-up shared by requests and downloads (internal).
#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/net.hpp"
#include "net/speed_floor.hpp"

namespace pb::net::detail {

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;

// The one libcurl global initialisation; every handle is made after it.
void init();

// A new easy handle with the shared settings: HTTPS only (also on redirects,
// at most 10 of them), certificate checks, the user agent, the timeouts,
// compressed bodies accepted, the shared TLS-session and DNS caches and, in
// tests, the test routing. Each transfer sets its own URL and callbacks.
EasyPtr new_easy();

// Puts a used handle back to the shared settings, keeping its connections.
void reset_easy(CURL* h);

// A handle for one single request, lent from a shared pool so connections are
// reused across requests and threads; returned to the pool with its
// connections when the lease ends (dropped when the test routing changed).
class Lease {
public:
    Lease();
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    CURL* get() const { return h_.get(); }

private:
    EasyPtr h_;
    uint64_t generation_;
};

// One request. error is set when it could not be sent or its body could not
// be read; in_body tells the second case (status and headers are then known).
struct Outcome {
    Response resp;
    std::optional<Error> error;
    bool in_body = false;
};
Outcome perform(const Request& req);

// libcurl's error text: the handle's detailed message when it has one.
std::string curl_error(CURL* h, CURLcode code, const char* errbuf);

// The slowest speed (test routing applied): bytes a second, over seconds.
struct LowSpeed {
    long bytes;
    long seconds;
};
LowSpeed low_speed();

// The slowest speed kept by one transfer on `h` while this object lives:
// libcurl's progress callback feeds it the bytes moved so far, from the
// moment the request has been sent on. Make it before the transfer starts.
class FloorWatch {
public:
    explicit FloorWatch(CURL* h);
    ~FloorWatch();
    FloorWatch(const FloorWatch&) = delete;
    FloorWatch& operator=(const FloorWatch&) = delete;
    // The error of a transfer that ended with `code`: the floor's own text
    // when it stopped the transfer, else libcurl's (curl_error).
    std::string error(CURLcode code, const char* errbuf) const;

private:
    static int on_progress(void* self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up);
    CURL* h_;
    SpeedFloor floor_;
    bool begun_ = false;
};

// Idle connections kept per handle (and per batch).
inline constexpr long kIdleConnections = 16;

} // namespace pb::net::detail
