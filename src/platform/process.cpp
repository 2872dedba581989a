// The parts of the process layer that both systems share.
#include <algorithm>

#include "platform/process.hpp"
#include "platform/process_output.hpp"

namespace pb::platform {

namespace detail {

// Head mode appends only what still fits under max; tail mode appends everything and, past
// 2*max+65536 bytes, cuts back to the last max, so the front is erased in batches rather than per
// chunk.
void keep_output(std::string& sink, const char* data, size_t n, size_t max, bool tail) {
    if (!tail) {
        if (sink.size() < max) sink.append(data, std::min(n, max - sink.size()));
        return;
    }
    sink.append(data, n);
    if (sink.size() > 2 * max + 65536) sink.erase(0, sink.size() - max);
}

void trim_to_tail(std::string& sink, size_t max) {
    if (sink.size() > max) sink.erase(0, sink.size() - max);
}

} // namespace detail

Result<Captured> run_captured(const std::filesystem::path& exe, const std::vector<std::string>& args,
                              std::chrono::milliseconds limit, size_t max_bytes) {
    SpawnOptions o;
    o.args = args;
    // The default options leave stdin on /dev/null and pipe both outputs, and keep_tail false
    // keeps the head of each stream.
    return capture(exe, std::move(o), CaptureLimits{limit, max_bytes, false});
}

} // namespace pb::platform
