/*
 * Hands a function to the default main context: it is moved to the heap, run there once by
 * run_once, and deleted by destroy afterwards.
 */
#include "host/main_thread.hpp"

#include <glib.h>

namespace pb::host {
namespace {

gboolean run_once(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

} // namespace

void on_main_thread(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, heap, destroy);
}

} // namespace pb::host
