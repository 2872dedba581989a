#pragma once
// An interactive session with build/pebblehorn-cmd: the test sends invocations
// one at a time and waits for the lines it needs (replies, events), while a
// reader thread keeps collecting everything the runner prints.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "support/testing.hpp"

namespace pbtest {

class RunnerSession {
public:
    explicit RunnerSession(const RunnerOptions& opts);
    // Closes the runner's input and waits for it (killing it after a minute).
    ~RunnerSession();
    RunnerSession(const RunnerSession&) = delete;

    void send(int id, const std::string& cmd, const pb::Json& args = pb::Json::object());
    // The first line (from the start of the session) for which pred holds,
    // waiting up to `limit`; nullopt when none came.
    std::optional<pb::Json> wait_for(const std::function<bool(const pb::Json&)>& pred,
                                     std::chrono::milliseconds limit = std::chrono::seconds(60));
    // The reply line of invocation id.
    std::optional<pb::Json> reply(int id, std::chrono::milliseconds limit = std::chrono::seconds(60));
    // send + reply.
    pb::Json call(int id, const std::string& cmd, const pb::Json& args = pb::Json::object());
    // Closes the input and collects everything until the runner ends.
    RunResult finish(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Ends the runner at once with SIGKILL, as a crash would, and collects
    // what it printed until then.
    RunResult kill();
    // The runner's process id: on Linux it keeps it when it restarts into an
    // update; on Windows the update runs as a new process and this one ends.
    int pid() const { return child_.pid(); }
    // Whether the runner's process ended within `limit`.
    bool ended(std::chrono::milliseconds limit);
    // Every line so far.
    std::vector<pb::Json> lines();
    std::vector<pb::Json> events(const std::string& name);

private:
    void read_loop(const pb::platform::UniqueFd& pipe, bool is_stdout);
    pb::platform::Child child_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<pb::Json> lines_;
    std::string err_;
    bool out_done_ = false, err_done_ = false;
    std::thread out_reader_, err_reader_;
    bool finished_ = false;
    RunResult result_;
};

// A switch that server handlers wait on, so a test can hold a transfer open
// while it acts (for example kills the runner mid-download), then let it go.
// A closed gate holds a handler for at most `limit`.
class Gate {
public:
    explicit Gate(std::chrono::milliseconds limit = std::chrono::seconds(60)) : limit_(limit) {}
    void open();
    void close();
    void wait();

private:
    std::chrono::milliseconds limit_;
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// The stages of one progress task (pb:progress payloads), each once in order
// of first appearance.
std::vector<std::string> stages_of(const std::vector<pb::Json>& progress, const std::string& task);

// A wait_for condition: the nth event of that name whose payload has that line.
std::function<bool(const pb::Json&)> nth_event(const std::string& name, size_t nth,
                                               std::optional<std::string> line = {});

// Polls `pred` every 10 ms until it holds (true) or `limit` passes (false).
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(60));

// What the instances folder of a data root holds besides the trash.
std::set<std::string> instance_folders(const fs::path& home);

} // namespace pbtest
