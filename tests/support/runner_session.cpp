/*
 * Drives one runner process for a whole test. The constructor starts it with a piped input and two
 * reader threads; send writes invocation lines to that input. The readers fill the shared line
 * list and stderr text under one mutex and wake waiters through the condition variable, which
 * wait_for, reply, call, lines and events then read. finish closes the input, waits for the runner
 * (killing it past the limit), joins both readers and stores a RunResult. Gate, stages_of,
 * nth_event, wait_until and instance_folders are small helpers for tests built on such sessions.
 */
#include "support/runner_session.hpp"

#include <csignal>
#include <memory>
#include <stdexcept>

#include "core/fs.hpp"

namespace pbtest {

using namespace std::chrono_literals;

RunnerSession::RunnerSession(const RunnerOptions& opts) {
    pb::platform::SpawnOptions o;
    o.args = opts.extra_args;
    if (!opts.home.empty()) o.env_set.emplace_back("PEBBLEHORN_HOME", opts.home.string());
    for (const auto& [k, v] : opts.env) o.env_set.emplace_back(k, v);
    if (!opts.cwd.empty()) o.cwd = opts.cwd;
    o.in = pb::platform::Stream::Pipe;
    auto c = pb::platform::spawn(opts.binary.empty() ? std::filesystem::path(PB_CMD_RUNNER) : opts.binary, o);
    if (!c) throw std::runtime_error("starting pebblehorn-cmd: " + c.error().to_string());
    child_ = std::move(*c);
    // The readers capture this, so the session has to stay where it is while they run; both
    // threads are joined only in finish, which the destructor reaches when no one called it.
    out_reader_ = std::thread([this] { read_loop(child_.out(), true); });
    err_reader_ = std::thread([this] { read_loop(child_.err(), false); });
}

RunnerSession::~RunnerSession() {
    if (!finished_) finish();
}

// Stdout is cut at each newline and each piece parsed strictly: empty lines are dropped and text
// that is not JSON is kept as {"unparsed": line}. A partial line waits in pending for the next
// read; whatever is left without a newline when the pipe closes is not kept. Stderr is appended as
// it comes.
void RunnerSession::read_loop(const pb::platform::UniqueFd& pipe, bool is_stdout) {
    std::string pending;
    char buf[65536];
    for (;;) {
        auto got = pb::fs::read_some(pipe, buf, sizeof buf);
        if (!got || *got == 0) break;
        const size_t n = *got;
        std::lock_guard g(m_);
        if (!is_stdout) {
            err_.append(buf, n);
            continue;
        }
        pending.append(buf, n);
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (line.empty()) continue;
            auto j = pb::json::parse_strict(line);
            lines_.push_back(j ? *j : pb::Json({{"unparsed", line}}));
        }
        // Woken after every chunk, so a wait_for sees the new lines at once.
        cv_.notify_all();
    }
    std::lock_guard g(m_);
    (is_stdout ? out_done_ : err_done_) = true;
    cv_.notify_all();
}

void RunnerSession::send(int id, const std::string& cmd, const pb::Json& args) {
    std::string line = pb::json::compact(pb::Json({{"id", id}, {"cmd", cmd}, {"args", args}})) + "\n";
#ifndef _WIN32
    // Set up once per test program, so a write to a runner that has ended fails and throws below
    // instead of ending the test with SIGPIPE.
    static const bool sigpipe_ignored = (::signal(SIGPIPE, SIG_IGN), true);
    (void)sigpipe_ignored;
#endif
    if (!pb::fs::write_all(child_.in(), line)) throw std::runtime_error("pebblehorn-cmd no longer reads its input");
}

// seen keeps each line from being offered to pred twice in one call, which nth_event's counter
// relies on. Matching starts at the session's first line, so an earlier match returns at once. On
// a time-out one last scan catches lines that arrived just before it.
std::optional<pb::Json> RunnerSession::wait_for(const std::function<bool(const pb::Json&)>& pred,
                                                std::chrono::milliseconds limit) {
    std::unique_lock lk(m_);
    size_t seen = 0;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (; seen < lines_.size(); ++seen)
            if (pred(lines_[seen])) return lines_[seen];
        if (out_done_) return std::nullopt;
        if (cv_.wait_until(lk, deadline) == std::cv_status::timeout) {
            for (; seen < lines_.size(); ++seen)
                if (pred(lines_[seen])) return lines_[seen];
            return std::nullopt;
        }
    }
}

std::optional<pb::Json> RunnerSession::reply(int id, std::chrono::milliseconds limit) {
    return wait_for([id](const pb::Json& l) { return l.contains("id") && l["id"] == id; }, limit);
}

pb::Json RunnerSession::call(int id, const std::string& cmd, const pb::Json& args) {
    send(id, cmd, args);
    auto r = reply(id);
    // No reply within the minute gives {"missing": true} instead of throwing.
    return r ? *r : pb::Json({{"missing", true}});
}

// A second call returns the stored result. Closing the input tells the runner to end; a wait that
// worked but holds no status means time ran out, so the runner is killed and waited on without
// limit.
RunResult RunnerSession::finish(std::chrono::milliseconds limit) {
    if (finished_) return result_;
    finished_ = true;
    child_.in().reset();
    auto st = child_.wait_exit(limit);
    if (st && !st->has_value()) {
        (void)child_.kill(true);
        st = child_.wait_exit();
    }
    out_reader_.join();
    err_reader_.join();
    std::lock_guard g(m_);
    result_.lines = lines_;
    result_.stderr_text = err_;
    // A signal shows as 128 + its number, e.g. SIGKILL (9) gives 137; no status at all gives -1.
    result_.exit_code = st && st->has_value() ? ((*st)->signal ? 128 + (*st)->signal : (*st)->code) : -1;
    return result_;
}

RunResult RunnerSession::kill() {
    if (!finished_) (void)child_.kill(true);
    return finish();
}

// A failed wait and a time-out both answer false.
bool RunnerSession::ended(std::chrono::milliseconds limit) {
    auto st = child_.wait_exit(limit);
    return st && st->has_value();
}

std::vector<pb::Json> RunnerSession::lines() {
    std::lock_guard g(m_);
    return lines_;
}

std::vector<pb::Json> RunnerSession::events(const std::string& name) {
    std::vector<pb::Json> out;
    for (const auto& l : lines())
        if (l.contains("event") && l["event"] == name) out.push_back(l["payload"]);
    return out;
}

void Gate::open() {
    std::lock_guard g(m_);
    open_ = true;
    cv_.notify_all();
}

void Gate::close() {
    std::lock_guard g(m_);
    open_ = false;
}

void Gate::wait() {
    std::unique_lock lk(m_);
    // Returns at once on an open gate, and after limit_ on a closed one even if nobody opens it.
    cv_.wait_for(lk, limit_, [this] { return open_; });
}

std::vector<std::string> stages_of(const std::vector<pb::Json>& progress, const std::string& task) {
    std::vector<std::string> out;
    for (const auto& e : progress) {
        if (e["id"] != task) continue;
        std::string s = e["stage"];
        // Only repeats next to each other are folded: "a","a","b","a" gives "a","b","a".
        if (out.empty() || out.back() != s) out.push_back(s);
    }
    return out;
}

std::function<bool(const pb::Json&)> nth_event(const std::string& name, size_t nth, std::optional<std::string> line) {
    // The count sits behind a shared_ptr so every copy of the returned function counts together;
    // only events with that name, and the line when given, are counted, e.g. nth 2 holds on the
    // second such line.
    auto seen = std::make_shared<size_t>(0);
    return [=](const pb::Json& l) {
        if (l.value("event", "") != name) return false;
        if (line && l["payload"].value("line", "") != *line) return false;
        return ++*seen == nth;
    };
}

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // pred is checked before the deadline, so it runs at least once even with a zero limit.
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

std::set<std::string> instance_folders(const fs::path& home) {
    std::set<std::string> out;
    // A missing instances folder gives an empty set.
    auto entries = pb::fs::list_dir(home / "instances"); // every name as it is, device names too
    if (entries)
        for (const auto& e : *entries)
            if (e.name != ".trash") out.insert(e.name);
    return out;
}

} // namespace pbtest
