#pragma once
// Runs a function on the GTK main thread: at once when called there, else queued
// on the default main context (in call order).
#include <functional>

namespace pb::host {

void on_main_thread(std::function<void()> fn);

} // namespace pb::host
