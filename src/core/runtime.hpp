#pragma once
// The shared task pools. Asynchronous commands are plain blocking functions run
// on the task pool; file checks and other blocking work go to the blocking pool.
// Both pools grow when every thread is busy, so a long-lived task never
// starves the others. Work that lives as long as a game runs has owned
// threads of its own (core/worker.hpp).
#include <functional>
#include <future>
#include <memory>

namespace pb::rt {

void spawn(std::function<void()> task);
void spawn_blocking_detached(std::function<void()> task);

template <class F>
auto spawn_blocking(F f) -> std::future<decltype(f())> {
    using R = decltype(f());
    auto p = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto fut = p->get_future();
    spawn_blocking_detached([p] { (*p)(); });
    return fut;
}

} // namespace pb::rt
