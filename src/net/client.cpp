// The shared libcurl set-up: one global initialisation, one share object for
// TLS sessions and DNS answers, the test routing, and per-thread handles.
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include "net/curl_setup.hpp"
#include "net/net.hpp"

namespace pb::net {
namespace {

struct Routing {
    std::mutex m;
    TestRouting value;
    curl_slist* connect_to = nullptr;
    std::vector<curl_slist*> retired;
    std::atomic<uint64_t> generation{0};
};

Routing& routing() {
    static auto* r = new Routing;
    return *r;
}

struct Share {
    CURLSH* sh = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* ud) {
    static_cast<Share*>(ud)->locks[data].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* ud) { static_cast<Share*>(ud)->locks[data].unlock(); }

// Connections are not shared across threads (libcurl does not support that);
// TLS sessions and DNS answers are.
Share& share() {
    static Share* s = [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            std::fprintf(stderr, "http client\n");
            std::abort();
        }
        auto* s = new Share;
        s->sh = curl_share_init();
        curl_share_setopt(s->sh, CURLSHOPT_LOCKFUNC, share_lock);
        curl_share_setopt(s->sh, CURLSHOPT_UNLOCKFUNC, share_unlock);
        curl_share_setopt(s->sh, CURLSHOPT_USERDATA, s);
        curl_share_setopt(s->sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(s->sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        return s;
    }();
    return *s;
}

void apply_routing(CURL* h) {
    auto& r = routing();
    std::lock_guard g(r.m);
    if (!r.value.ca_file.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, r.value.ca_file.c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    if (r.connect_to) curl_easy_setopt(h, CURLOPT_CONNECT_TO, r.connect_to);
    if (!r.value.ca_file.empty() || r.connect_to) curl_easy_setopt(h, CURLOPT_PROXY, "");
}

void apply_defaults(CURL* h) {
    curl_easy_setopt(h, CURLOPT_SHARE, share().sh);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, USER_AGENT);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 300000L);
    const auto slowest = detail::low_speed();
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, slowest.bytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, slowest.seconds);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, detail::kIdleConnections);
#if defined(_WIN32)
    // OpenSSL does not read the Windows certificate store: the system's roots come from it.
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    apply_routing(h);
}

// Idle handles of single requests, each holding its open connections.
struct Pool {
    std::mutex m;
    std::vector<detail::EasyPtr> idle;
};

Pool& pool() {
    static auto* p = new Pool;
    return *p;
}

constexpr size_t kPooledHandles = 16;

} // namespace

void set_test_routing(TestRouting value) {
    auto& r = routing();
    std::lock_guard g(r.m);
    // A handle still in a transfer may point at the old list: keep it alive.
    if (r.connect_to) r.retired.push_back(r.connect_to);
    r.connect_to = nullptr;
    for (const auto& c : value.connect_to) r.connect_to = curl_slist_append(r.connect_to, c.c_str());
    r.value = std::move(value);
    ++r.generation;
    close_idle_connections();
}

void close_idle_connections() {
    std::vector<detail::EasyPtr> idle;
    {
        auto& p = pool();
        std::lock_guard g(p.m);
        idle.swap(p.idle);
    }
}

namespace detail {

void init() { share(); }

EasyPtr new_easy() {
    init();
    EasyPtr h(curl_easy_init());
    if (!h) {
        std::fprintf(stderr, "http client\n");
        std::abort();
    }
    apply_defaults(h.get());
    return h;
}

void reset_easy(CURL* h) {
    curl_easy_reset(h);
    apply_defaults(h);
}

Lease::Lease() : generation_(routing().generation.load()) {
    {
        auto& p = pool();
        std::lock_guard g(p.m);
        if (!p.idle.empty()) {
            h_ = std::move(p.idle.back());
            p.idle.pop_back();
        }
    }
    if (h_) reset_easy(h_.get());
    else h_ = new_easy();
}

Lease::~Lease() {
    if (generation_ != routing().generation.load()) return;
    auto& p = pool();
    std::lock_guard g(p.m);
    if (p.idle.size() < kPooledHandles) p.idle.push_back(std::move(h_));
}

LowSpeed low_speed() {
    auto& r = routing();
    std::lock_guard g(r.m);
    return {r.value.low_speed_bytes > 0 ? r.value.low_speed_bytes : LOW_SPEED_BYTES,
            r.value.stall_seconds > 0 ? r.value.stall_seconds : STALL_SECONDS};
}

std::string curl_error(CURL* h, CURLcode code, const char* errbuf) {
    // libcurl's own words for a transfer under the slowest speed ("Operation
    // too slow. Less than 1024 bytes/sec transferred the last 30 seconds")
    // say it less plainly.
    if (code == CURLE_OPERATION_TIMEDOUT && errbuf && std::string_view(errbuf).rfind("Operation too slow", 0) == 0) {
        const auto slowest = low_speed();
        curl_off_t got = 0;
        curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &got);
        if (got == 0) return "the server sent nothing for " + std::to_string(slowest.seconds) + " seconds";
        return "the server sent less than " + std::to_string(slowest.bytes) + " bytes a second for " +
               std::to_string(slowest.seconds) + " seconds";
    }
    if (errbuf && *errbuf) {
        std::string s = errbuf;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
    return curl_easy_strerror(code);
}

} // namespace detail
} // namespace pb::net
