// A batch of verified downloads: files already present are skipped, the rest
// run on one curl multi handle with bounded parallelism and reused connections.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "core/runtime.hpp"
#include "net/claims.hpp"
#include "net/transfer.hpp"
#include "progress/progress.hpp"

namespace pb::net {
namespace {

using Clock = std::chrono::steady_clock;

// Parts of a presence check: with verify each file is hashed, one worker per
// core; without, each part stats at least 1,024 files.
size_t check_tasks(size_t n, bool verify) {
    size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return verify ? std::min(n, cores) : std::min(cores, (n + 1023) / 1024);
}

// file_ok for every job, in parallel on the blocking pool; answers in list order.
std::vector<char> check_present(const std::vector<DownloadJob>& jobs, bool verify) {
    size_t n = jobs.size();
    size_t tasks = check_tasks(n, verify);
    std::vector<char> ok(n, 0);
    // Workers take runs of files as they go, so a few large files to hash do
    // not leave the others idle.
    const size_t run = verify ? 4 : 256;
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t start; (start = next.fetch_add(run)) < n;)
            for (size_t i = start; i < std::min(n, start + run); ++i) ok[i] = file_ok(jobs[i], verify);
    };
    std::vector<std::future<void>> done;
    for (size_t t = 1; t < tasks; ++t) done.push_back(rt::spawn_blocking(work));
    if (tasks > 0) work(); // the calling thread takes a share too
    for (auto& f : done) f.get();
    return ok;
}

// Keeps the jobs marked in keep, in list order, moving them down in place
// (a batch may hold thousands: no second list).
void keep_marked(std::vector<DownloadJob>& jobs, const std::vector<char>& keep) {
    size_t w = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (!keep[i]) continue;
        if (w != i) jobs[w] = std::move(jobs[i]);
        ++w;
    }
    jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(w), jobs.end());
}

// Each destination once, the first job for it winning. Equal spellings are
// merged here; the normalised key, which also merges other spellings, is made
// later and only for the files to fetch.
void keep_first_per_destination(std::vector<DownloadJob>& jobs) {
    std::vector<char> first(jobs.size(), 0);
    {
        std::unordered_set<std::string_view> seen; // views into jobs, unchanged until keep_marked
        seen.reserve(jobs.size());
        for (size_t i = 0; i < jobs.size(); ++i) first[i] = seen.insert(jobs[i].dest).second;
    }
    keep_marked(jobs, first);
}

// An absolute destination without ".", ".." or empty components is its own
// claim key, so it needs no copy.
bool is_own_key(std::string_view dest) {
    if (dest.empty() || dest.front() != '/' || dest.back() == '/') return false;
    for (size_t at = 0; at < dest.size();) {
        size_t end = dest.find('/', at + 1);
        if (end == std::string_view::npos) end = dest.size();
        std::string_view part = dest.substr(at + 1, end - at - 1);
        if (part.empty() || part == "." || part == "..") return false;
        at = end;
    }
    return true;
}

// The jobs to fetch: those not present, each normalised destination once.
std::vector<DownloadJob> to_fetch(std::vector<DownloadJob> jobs, bool verify) {
    keep_first_per_destination(jobs);
    std::vector<char> keep = check_present(jobs, verify);
    for (auto& k : keep) k = !k;
    {
        std::deque<std::string> made; // keys that differ from their destination
        std::unordered_set<std::string_view> keys;
        for (size_t i = 0; i < jobs.size(); ++i) {
            if (!keep[i]) continue;
            std::string_view key = jobs[i].dest;
            if (!is_own_key(key)) key = made.emplace_back(detail::claim_key(jobs[i].dest));
            keep[i] = keys.insert(key).second;
        }
    }
    keep_marked(jobs, keep);
    return jobs;
}

// The connection cache of this thread's outermost ConnectionPool, made by
// the first batch that runs while the pool lives (a check that finds every
// file present needs no network at all).
thread_local bool t_pooled = false;
thread_local CURLM* t_pool = nullptr;

CURLM* pool_multi() {
    if (t_pooled && !t_pool) {
        detail::init();
        t_pool = curl_multi_init();
    }
    return t_pool;
}

struct Slot {
    detail::EasyPtr h;
    std::unique_ptr<detail::Transfer> t;
    size_t job = 0;
    DownloadJob made; // job's own, made when it starts
    int attempt = 0;
    bool busy = false;
    std::string key;
    std::optional<Clock::time_point> resume_at; // waiting out the pause after a failure
    Error last;
};

using MakeJob = std::function<DownloadJob(size_t)>;

class Batch {
public:
    Batch(Progress& reporter, size_t count, MakeJob make, uint32_t limit, FollowUp follow = {});
    ~Batch();
    Status run();

private:
    void fill();
    bool start_job(Slot& s, size_t job);
    void start_attempt(Slot& s);
    size_t drain(); // the number of transfers that ended
    void attempt_failed(Slot& s, Error e);
    void resume_due();
    void finish_job(Slot& s, Status st);
    long wait_ms() const;

    void follow_up();

    Progress& reporter_;
    MakeJob make_;
    size_t count_;
    FollowUp follow_;
    std::optional<Error> follow_failure_;
    bool own_multi_;
    CURLM* multi_;
    std::vector<Slot> slots_;
    std::deque<size_t> pending_;
    size_t busy_ = 0;
    size_t failed_ = 0;
    std::optional<Error> first_failure_;
};

Batch::Batch(Progress& reporter, size_t count, MakeJob make, uint32_t limit, FollowUp follow)
    : reporter_(reporter), make_(std::move(make)), count_(count), follow_(std::move(follow)), own_multi_(pool_multi() == nullptr),
      multi_(own_multi_ ? (detail::init(), curl_multi_init()) : t_pool), slots_(limit) {
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, std::max<long>(limit, detail::kIdleConnections));
    for (size_t i = 0; i < count; ++i) pending_.push_back(i);
}

Batch::~Batch() {
    for (auto& s : slots_)
        if (s.h && s.t && !s.resume_at) curl_multi_remove_handle(multi_, s.h.get());
    slots_.clear(); // the connections stay in the multi handle's cache
    if (own_multi_) curl_multi_cleanup(multi_);
}

Status Batch::run() {
    while (busy_ > 0 || !pending_.empty()) {
        resume_due();
        fill();
        int running = 0;
        curl_multi_perform(multi_, &running);
        if (drain() > 0) continue; // start the next jobs before waiting
        if (busy_ == 0 && pending_.empty()) break;
        curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait_ms()), nullptr);
    }
    if (failed_ == 0) {
        if (follow_failure_) return std::move(*follow_failure_);
        return {};
    }
    return Error(fmt::format("{} download(s) failed. First error: {}", failed_, first_failure_->to_string()));
}

// The jobs that follow the one they wait for join the queue behind those
// still waiting, and start as slots come free.
void Batch::follow_up() {
    auto then = std::move(follow_.then);
    follow_ = {};
    auto more = then(pending_.size() + busy_);
    if (!more) {
        follow_failure_ = std::move(more).error();
        return;
    }
    auto& [count, make] = *more;
    if (count == 0) return;
    make_ = [first = std::move(make_), next = std::move(make), before = count_](size_t i) {
        return i < before ? first(i) : next(i - before);
    };
    for (size_t i = 0; i < count; ++i) pending_.push_back(count_ + i);
    count_ += count;
}

// Starts pending jobs in list order while slots are free; a job whose
// destination another download holds waits for a later round.
void Batch::fill() {
    for (auto it = pending_.begin(); it != pending_.end() && busy_ < slots_.size();) {
        auto free = std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return !s.busy; });
        if (start_job(*free, *it)) it = pending_.erase(it);
        else ++it;
    }
}

bool Batch::start_job(Slot& s, size_t job) {
    DownloadJob j = make_(job);
    if (auto st = detail::check_https(j.url); !st) {
        s.key.clear();
        s.busy = true, ++busy_;
        finish_job(s, std::move(st));
        return true;
    }
    std::string key = detail::claim_key(j.dest);
    if (!detail::try_claim(key)) return false;
    s.key = std::move(key);
    s.job = job;
    s.made = std::move(j);
    s.attempt = 0;
    s.busy = true, ++busy_;
    start_attempt(s);
    return true;
}

void Batch::start_attempt(Slot& s) {
    s.resume_at.reset();
    if (!s.h) s.h = detail::new_easy();
    else detail::reset_easy(s.h.get());
    s.t = std::make_unique<detail::Transfer>(s.made);
    if (auto st = s.t->begin(s.h.get()); !st) {
        s.t.reset();
        return attempt_failed(s, std::move(st).error());
    }
    curl_multi_add_handle(multi_, s.h.get());
}

size_t Batch::drain() {
    size_t ended = 0;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        ++ended;
        CURL* h = msg->easy_handle;
        CURLcode rc = msg->data.result;
        auto& s = *std::find_if(slots_.begin(), slots_.end(), [h](const Slot& x) { return x.h.get() == h; });
        curl_multi_remove_handle(multi_, h);
        auto st = s.t->end(h, rc);
        s.t.reset();
        if (st) finish_job(s, {});
        else attempt_failed(s, std::move(st).error());
    }
    return ended;
}

// The slot stays taken during the pause, as the job is still in flight.
void Batch::attempt_failed(Slot& s, Error e) {
    s.last = std::move(e);
    s.resume_at = Clock::now() + detail::retry_pause(s.attempt);
    ++s.attempt;
}

void Batch::resume_due() {
    auto now = Clock::now();
    for (auto& s : slots_) {
        if (!s.busy || !s.resume_at || *s.resume_at > now) continue;
        if (s.attempt < detail::kAttempts) start_attempt(s);
        else finish_job(s, std::move(s.last).context("downloading " + s.made.url));
    }
}

void Batch::finish_job(Slot& s, Status st) {
    const bool arrived = st && follow_.then && s.made.dest == follow_.after;
    if (!s.key.empty()) detail::release(s.key);
    s.key.clear();
    s.made = DownloadJob();
    s.resume_at.reset();
    s.busy = false, --busy_;
    if (!st) {
        ++failed_;
        if (!first_failure_) first_failure_ = std::move(st).error();
    }
    reporter_.tick();
    if (arrived) follow_up();
}

long Batch::wait_ms() const {
    long ms = 1000;
    auto now = Clock::now();
    for (const auto& s : slots_) {
        if (!s.busy || !s.resume_at) continue;
        auto d = std::chrono::duration_cast<std::chrono::milliseconds>(*s.resume_at - now).count();
        ms = std::min<long>(ms, std::max<long>(d, 0));
    }
    if (!pending_.empty() && busy_ < slots_.size()) ms = std::min<long>(ms, 20); // waiting for a claim
    return ms;
}

Status run_batch(Progress& reporter, const std::string& label, size_t count, const MakeJob& make,
                 FollowUp follow = {}) {
    if (count == 0) return {};
    reporter.set_stage(label, count);
    Batch batch(reporter, count, make, download_limit(), std::move(follow));
    return batch.run();
}

} // namespace

ConnectionPool::ConnectionPool() {
    if (t_pooled) return; // an outer pool of this thread serves
    t_pooled = true;
    owner_ = true;
}

ConnectionPool::~ConnectionPool() {
    if (!owner_) return;
    if (t_pool) curl_multi_cleanup(t_pool);
    t_pool = nullptr;
    t_pooled = false;
}

Status download_all(Progress& reporter, const std::string& label, std::vector<DownloadJob> jobs, bool verify) {
    auto left = to_fetch(std::move(jobs), verify);
    return run_batch(reporter, label, left.size(), [&left](size_t i) { return left[i]; });
}

Status download_missing(Progress& reporter, const std::string& label, size_t count, const MakeJob& make) {
    return run_batch(reporter, label, count, make);
}

Status download_all_then(Progress& reporter, const std::string& label, std::vector<DownloadJob> jobs,
                         FollowUp follow) {
    auto left = to_fetch(std::move(jobs), false);
    return run_batch(reporter, label, left.size(), [&left](size_t i) { return left[i]; }, std::move(follow));
}

} // namespace pb::net
