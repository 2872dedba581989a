// The shared libcurl set-up: one global initialisation, one share object for
// TLS sessions and DNS answers, the test routing, and per-thread handles.
#include <algorithm>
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

// Test routing, guarded by m. connect_to is the libcurl list built from value.connect_to. Replaced
// lists go to retired rather than being freed. generation counts changes so that leases taken
// before a change do not return their handles to the pool.
struct Routing {
    std::mutex m;
    TestRouting value;
    curl_slist* connect_to = nullptr;
    std::vector<curl_slist*> retired;
    std::atomic<uint64_t> generation{0};
};

Routing& routing() {
    // Allocated once and never deleted, so it stays usable while other statics are being
    // destroyed.
    static auto* r = new Routing;
    return *r;
}

struct Share {
    CURLSH* sh = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

// One mutex per kind of shared data. The access mode is ignored, so shared and exclusive locks
// both take the same mutex.
void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* ud) {
    static_cast<Share*>(ud)->locks[data].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* ud) { static_cast<Share*>(ud)->locks[data].unlock(); }

// Connections are not shared across threads (libcurl does not support that);
// TLS sessions and DNS answers are.
Share& share() {
    // A function-local static runs its initialiser once even under concurrent first calls. That
    // one call does libcurl's global initialisation (aborting on failure) and makes the share. The
    // share holds only TLS sessions and DNS answers.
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
    // Setting CAPATH to null leaves the given CA file as the only source of roots.
    if (!r.value.ca_file.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, r.value.ca_file.c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    if (r.connect_to) curl_easy_setopt(h, CURLOPT_CONNECT_TO, r.connect_to);
    // An empty proxy string turns proxies off, including ones from the environment, whenever any
    // test routing is active.
    if (!r.value.ca_file.empty() || r.connect_to) curl_easy_setopt(h, CURLOPT_PROXY, "");
}

void apply_defaults(CURL* h) {
    // share() also guarantees the global initialisation before this handle's first transfer.
    curl_easy_setopt(h, CURLOPT_SHARE, share().sh);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, USER_AGENT);
    // 15 seconds to connect, 5 minutes for the whole transfer.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 300000L);
    // The empty string asks libcurl to offer every encoding it supports.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    // No signals are used for timeouts, as handles run on several threads.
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

// At most 16 idle handles are kept; a lease ending with the pool full frees its handle.
constexpr size_t kPooledHandles = 16;

} // namespace

void set_test_routing(TestRouting value) {
    auto& r = routing();
    std::lock_guard g(r.m);
    // A handle still in a transfer may point at the old list: keep it alive.
    if (r.connect_to) r.retired.push_back(r.connect_to);
    // The new list is built from scratch; an empty connect_to leaves it null, so apply_routing
    // sets no CONNECT_TO.
    r.connect_to = nullptr;
    for (const auto& c : value.connect_to) r.connect_to = curl_slist_append(r.connect_to, c.c_str());
    r.value = std::move(value);
    // Bumping the generation makes every live lease drop its handle instead of pooling it, so no
    // pooled handle keeps the old routing.
    ++r.generation;
    close_idle_connections();
}

void close_idle_connections() {
    // The handles are moved out under the lock and freed when idle leaves scope. curl_easy_cleanup
    // therefore runs after the pool mutex is released.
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

// The generation is read before a handle is taken, so a routing change during the lease is seen in
// the destructor. A pooled handle is reset to the current defaults; an empty pool gives a new
// handle.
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
    // Returning early lets h_ free the handle, as it also does when the pool already holds
    // kPooledHandles.
    if (generation_ != routing().generation.load()) return;
    auto& p = pool();
    std::lock_guard g(p.m);
    if (p.idle.size() < kPooledHandles) p.idle.push_back(std::move(h_));
}

LowSpeed low_speed() {
    auto& r = routing();
    std::lock_guard g(r.m);
    // A test value of zero or less falls back to the default.
    return {r.value.low_speed_bytes > 0 ? r.value.low_speed_bytes : LOW_SPEED_BYTES,
            r.value.stall_seconds > 0 ? r.value.stall_seconds : STALL_SECONDS};
}

std::string curl_error(CURL*, CURLcode code, const char* errbuf) {
    if (errbuf && *errbuf) {
        std::string s = errbuf;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
    return curl_easy_strerror(code);
}

namespace {
SpeedFloor floor_of(LowSpeed slowest) { return SpeedFloor(slowest.bytes, slowest.seconds); }
} // namespace

FloorWatch::FloorWatch(CURL* h) : h_(h), floor_(floor_of(low_speed())) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &FloorWatch::on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
}

FloorWatch::~FloorWatch() {
    curl_easy_setopt(h_, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(h_, CURLOPT_XFERINFOFUNCTION, nullptr);
    curl_easy_setopt(h_, CURLOPT_XFERINFODATA, nullptr);
}

// libcurl calls this as data moves, and about once a second while none does.
int FloorWatch::on_progress(void* self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* w = static_cast<FloorWatch*>(self);
    // Until libcurl reports a positive pre-transfer time, the callback returns 0 without feeding
    // the floor. Connect time is therefore never counted against the speed floor.
    if (!w->begun_) {
        // The connection has its own limit: the floor counts from the request on.
        curl_off_t sent_at = 0;
        curl_easy_getinfo(w->h_, CURLINFO_PRETRANSFER_TIME_T, &sent_at);
        if (sent_at <= 0) return 0;
        w->begun_ = true;
    }
    // Negative counts are clamped to zero before up and down are summed.
    const auto moved = static_cast<uint64_t>(std::max<curl_off_t>(down, 0) + std::max<curl_off_t>(up, 0));
    // A nonzero return makes libcurl abort the transfer with CURLE_ABORTED_BY_CALLBACK, which
    // error() then maps back to the floor's reason.
    return w->floor_.check(SpeedFloor::Clock::now(), moved) ? 0 : 1;
}

std::string FloorWatch::error(CURLcode code, const char* errbuf) const {
    // A callback abort with an empty floor reason falls through to libcurl's own text.
    if (code == CURLE_ABORTED_BY_CALLBACK && !floor_.reason().empty()) return floor_.reason();
    return curl_error(h_, code, errbuf);
}

} // namespace detail
} // namespace pb::net
