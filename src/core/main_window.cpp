/*
 * Holds the host's window pointer atomically, so any thread may read it.
 */
#include "core/main_window.hpp"

#include <atomic>

namespace pb::window {
namespace {
std::atomic<MainWindow*> g_window{nullptr};
}

void set_main_window(MainWindow* window) { g_window.store(window); }
MainWindow* main_window() { return g_window.load(); }

} // namespace pb::window
