#pragma once
// How a captured stream is bounded; shared by both systems' process code.
#include <string>

namespace pb::platform::detail {

// Keeps at most `max` bytes of a stream: its head, or (with `tail`) about its
// tail, which trim_to_tail cuts to size at the end.
void keep_output(std::string& sink, const char* data, size_t n, size_t max, bool tail);
void trim_to_tail(std::string& sink, size_t max);

} // namespace pb::platform::detail
