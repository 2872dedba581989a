#pragma once
// Threads the standard library cannot make: one with a stack of a given size.
#include <cstddef>
#include <functional>

#include "core/error.hpp"

namespace pb::platform {

// Runs `body` on a new thread whose stack is `stack_bytes` large and waits for
// it to finish. An error only when that thread cannot be started (`body` has
// then not run).
Status run_with_stack(size_t stack_bytes, const std::function<void()>& body);

} // namespace pb::platform
