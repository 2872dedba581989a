#include "launch/game_process.hpp"

#include <cstdio>
#include <vector>

#include "core/events.hpp"
#include "core/main_window.hpp"
#include "instances/instance.hpp"
#include "launch/game_log.hpp"
#include "launch/running.hpp"

namespace pb::launch {
namespace {

// The games whose threads still run. A game stays here until every thread of
// it has returned; it is then joined and dropped when the next game comes or
// when the followed games are waited for (never on one of its own threads).
struct Followed {
    std::mutex m;
    std::condition_variable cv;
    std::vector<GameHandle> games;
};
Followed& followed() {
    static auto* f = new Followed;
    return *f;
}

// Takes the games that are done out of the list (the caller drops them
// outside the lock).
std::vector<GameHandle> take_finished(std::vector<GameHandle>& games) {
    std::vector<GameHandle> done;
    std::erase_if(games, [&](const GameHandle& g) {
        if (!g->finished()) return false;
        done.push_back(g);
        return true;
    });
    return done;
}

// Runs one effect of the exit; a failure is a line on standard error and
// never stops the effects after it.
template <class F>
void effect(const char* what, const std::string& id, F f) {
    try {
        f();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[pebblehorn] %s for %s failed: %s\n", what, id.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "[pebblehorn] %s for %s failed\n", what, id.c_str());
    }
}

} // namespace

LogDrain::LogDrain(int pumps, std::chrono::milliseconds limit) : left_(pumps), limit_(limit) {}

void LogDrain::pump_done() {
    std::lock_guard g(m_);
    --left_;
    cv_.notify_all();
}

bool LogDrain::wait() {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, limit_, [&] { return left_ <= 0; });
}

int exit_code_of(const platform::ExitStatus& status) { return status.signal ? 128 + status.signal : status.code; }

GameProcess::GameProcess(platform::Child child) : child_(std::move(child)) {}

GameProcess::~GameProcess() {
    (void)stop();
    // The workers are joined by their own destructors, before the child goes.
}

Status GameProcess::feed_stdin(std::string_view data, std::chrono::milliseconds limit) {
    return child_.feed_stdin(data, limit);
}

Status GameProcess::stop() { return child_.kill(/*whole_session=*/true); }

void GameProcess::follow(Following f) {
    f_ = std::move(f);
    drain_ = std::make_unique<LogDrain>(2, f_.drain_limit);
    const std::string& id = f_.instance_id;
    auto pump = [this](platform::UniqueFd& end, const char* stream) {
        return [this, pipe = std::make_shared<platform::UniqueFd>(std::move(end)), stream]() -> Status {
            pump_game_log(std::move(*pipe), f_.instance_id, f_.access_token, stream, [this] { mark_running(); });
            drain_->pump_done();
            return {};
        };
    };
    out_pump_ = rt::Worker("game log of " + id + " (out)", pump(child_.out(), "out"));
    err_pump_ = rt::Worker("game log of " + id + " (err)", pump(child_.err(), "err"));
    waiter_ = rt::Worker("following the game of " + id, [this]() -> Status {
        handle_exit();
        auto& list = followed();
        std::lock_guard g(list.m);
        exit_handled_.store(true);
        list.cv.notify_all();
        return {};
    });
    // Listed once its threads exist, and never changed after: the list (read
    // by another game's follow and by wait_for_followed_games) keeps the game
    // until they have all returned, so its last reference never goes on one
    // of them, which would then join itself.
    std::vector<GameHandle> done;
    auto& list = followed();
    std::lock_guard g(list.m);
    done = take_finished(list.games);
    list.games.push_back(shared_from_this());
}

void GameProcess::mark_running() {
    std::call_once(running_once_, [this] {
        effect("noting that the game runs", f_.instance_id, [this] {
            if (f_.running) f_.running();
        });
    });
}

void GameProcess::handle_exit() {
    const std::string& id = f_.instance_id;
    std::optional<int> code;
    effect("waiting for the game", id, [&] {
        auto st = child_.wait_exit();
        if (!st) throw std::runtime_error(st.error().to_string());
        if (*st) code = exit_code_of(**st);
    });
    mark_running();
    auto seconds = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - f_.started).count());
    effect("waiting for the launch to settle", id, [&] {
        if (f_.settled.valid()) f_.settled.wait();
    });
    effect("removing the running entry", id, [&] { running_remove(id); });
    effect("saving the play time", id, [&] {
        auto saved = instances::modify(id, [&](Instance& i) -> Status {
            i.playTimeSecs += seconds;
            return {};
        });
        if (!saved) std::fprintf(stderr, "[pebblehorn] play time of %s not saved: %s\n", id.c_str(),
                                 saved.error().to_string().c_str());
    });
    effect("reading the game's last output", id, [&] {
        if (!drain_->wait())
            std::fprintf(stderr, "[pebblehorn] output of %s still open after the game ended\n", id.c_str());
    });
    effect("sending the exit event", id, [&] {
        Json p = Json::object();
        p["instance"] = id;
        p["code"] = code ? Json(*code) : Json(nullptr);
        p["seconds"] = seconds;
        events::emit("pb:game-exit", p);
    });
    effect("restoring the window", id, [&] {
        if (auto* w = window::main_window()) w->show_and_restore();
    });
}

void wait_for_followed_games() {
    auto& list = followed();
    std::vector<GameHandle> done;
    std::unique_lock lk(list.m);
    list.cv.wait(lk, [&] {
        return std::all_of(list.games.begin(), list.games.end(), [](const GameHandle& g) { return g->exit_handled(); });
    });
    done = take_finished(list.games);
    lk.unlock();
}

} // namespace pb::launch
