/*
 * Runs a function on a POSIX thread with a chosen stack size and joins it.
 */
#include "platform/thread.hpp"

#include <pthread.h>

namespace pb::platform {
namespace {

void* run_body(void* body) {
    (*static_cast<const std::function<void()>*>(body))();
    return nullptr;
}

} // namespace

Status run_with_stack(size_t stack_bytes, const std::function<void()>& body) {
    pthread_attr_t attr;
    if (int err = pthread_attr_init(&attr); err != 0) return Error::from_errno(err);
    // A size the system rejects skips pthread_create, but the attributes are still destroyed.
    int err = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t t;
    // body is passed by address; the join below keeps it alive while the thread runs.
    if (err == 0) err = pthread_create(&t, &attr, run_body, const_cast<std::function<void()>*>(&body));
    pthread_attr_destroy(&attr);
    if (err != 0) return Error::from_errno(err);
    pthread_join(t, nullptr);
    return {};
}

} // namespace pb::platform
