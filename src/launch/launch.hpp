#pragma once
// The launch command: sign in, install, prepare the game folder, plan the
// command line, start the game and hand it to its pumps and exit waiter.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "accounts/session.hpp"
#include "core/error.hpp"
#include "instances/instance.hpp"
#include "launch/args.hpp"
#include "launch/prepare.hpp"
#include "launch/running.hpp"
#include "launch/shipped_packs.hpp"
#include "progress/progress.hpp"
#include "settings/settings.hpp"

namespace pb::launch {

struct LaunchRequest {
    std::string id;
    std::string account_id;
    std::optional<std::string> server;
};

// Everything one launch carries from step to step.
struct RunContext {
    LaunchRequest request;
    std::optional<PipelineClaim> claim;
    // The instance's own lock, held while the launch writes into its folder
    // and until the game is listed as running.
    std::unique_lock<std::mutex> instance_lock;
    Settings settings;
    Instance instance;
    std::unique_ptr<Progress> progress;
    accounts::GameSession session;
    PreparedLaunch prepared;
    PackEntries packs; // the shipped packs' option entries
    LaunchFacts facts; // what the command line's plan reads besides the records
    GameCommand command;
    GameHandle child;
    // How long the game has to take its arguments from its standard input;
    // a game that has not taken them all by then is stopped and the launch
    // fails (tests shorten it).
    std::chrono::milliseconds input_limit = std::chrono::seconds(30);
    // How long the exit event waits for the game's last output once the game
    // has ended (tests lengthen it).
    std::chrono::milliseconds output_wait = std::chrono::seconds(5);
    // Set when the command has done all it does after the start; the exit
    // waiter's effects come after it.
    std::promise<void> settled;
};

// Starts the instance's game; answers once it runs (or with the failure).
Status launch_instance(const LaunchRequest& request);

// One named step of a launch.
struct LaunchStep {
    const char* name;
    std::function<Status(RunContext&)> run;
};
// The steps in their order, for reading, logging and tests.
const std::vector<LaunchStep>& launch_steps();

// Runs steps in order over a fresh context of the request; the first failure
// fails the progress task (once it exists) and is the answer.
Status run_steps(const LaunchRequest& request, const std::vector<LaunchStep>& steps);

// The "onLaunch" setting applied to the main window.
void apply_on_launch(const std::string& on_launch);

} // namespace pb::launch
