/*
 * Checks that `run_with_stack` runs its body on a separate thread with at least the asked stack
 * size and returns only once the body is done. A stack too small to start gives an error without
 * running the body.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

#include "platform/thread.hpp"

namespace pb::platform {
namespace {

TEST(RunWithStack, RunsTheBodyOnAThreadWithTheAskedStackAndWaitsForIt) {
    const auto caller = std::this_thread::get_id();
    std::thread::id ran_on;
    size_t stack = 0;
    auto st = run_with_stack(32u << 20, [&] {
        ran_on = std::this_thread::get_id();
        pthread_attr_t attr;
        // `pthread_getattr_np` reports the attributes of the running thread, including its real
        // stack size.
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    });
    ASSERT_TRUE(st) << st.error().to_string();
    EXPECT_NE(ran_on, caller);
    // At least, not exactly: the stack size may be rounded up.
    EXPECT_GE(stack, size_t{32u << 20});
}

TEST(RunWithStack, AStackTooSmallToStartIsAnErrorAndTheBodyNeverRuns) {
    bool ran = false;
    // A 1-byte stack is below any size a thread can start with.
    auto st = run_with_stack(1, [&] { ran = true; });
    EXPECT_FALSE(st);
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace pb::platform
