#pragma once
// An interactive session with build/pebblehorn-cmd: the test sends invocations
// one at a time and waits for the lines it needs (replies, events), while a
// reader thread keeps collecting everything the runner prints.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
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
    // Every line so far.
    std::vector<pb::Json> lines();
    std::vector<pb::Json> events(const std::string& name);

private:
    void read_loop(int fd, bool is_stdout);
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

} // namespace pbtest
