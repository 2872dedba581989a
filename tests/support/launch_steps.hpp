#pragma once
// Launches run in the test program itself (launch::run_steps), as the launch
// command runs them: an installed game laid out on disk, the launch's own
// steps with the install and the sign-in given by the test, and the events the
// core sends meanwhile. The game is the fake game: on Linux the fake game jar
// on this machine's Java, on Windows the fake Java program.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/events.hpp"
#include "core/json.hpp"
#include "instances/instance.hpp"
#include "launch/launch.hpp"
#include "support/fake_game.hpp"

namespace pbtest {

// Every event the core sends in this test program.
class EventLog : public pb::events::EventSink {
public:
    void emit(std::string_view event, const pb::Json& payload) override;
    // The payloads of one event about one instance, in the order sent.
    std::vector<pb::Json> of(const std::string& name, const std::string& instance);
    // Waits for the instance's pb:game-exit; false when none came in time.
    bool wait_exit(const std::string& instance, std::chrono::seconds limit = std::chrono::seconds(60));
    // The instance's game lines and its exit in the order sent: each line's
    // text, "exit" for pb:game-exit.
    std::vector<std::string> lines_and_exit(const std::string& instance);

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, pb::Json>> events_;
};
// The log, made the core's event sink on first use.
EventLog& game_events();

struct InstalledGame {
    pb::Instance instance;
    pb::launch::PreparedLaunch prepared;
    fs::path game_dir;
    std::string account; // an offline account's id
};
// A vanilla 1.21.1 instance installed in home(), its game scripted, and an
// offline account; the Java is the one the fake game runs on (see above).
InstalledGame installed_game(const std::string& name, const FakeGameScript& script);

// The launch's own steps, with the install and the sign-in given by the test.
std::vector<pb::launch::LaunchStep> steps_for(const InstalledGame& g, const pb::accounts::GameSession& session);
// The steps with one more step run right before the step named `before`.
std::vector<pb::launch::LaunchStep> with_step_before(std::vector<pb::launch::LaunchStep> steps, std::string_view before,
                                                     pb::launch::LaunchStep extra);

// One command through the dispatcher, in this program: {"ok": answer} or {"err": text}.
pb::Json dispatch(const std::string& cmd, const pb::Json& args = pb::Json::object());

} // namespace pbtest
