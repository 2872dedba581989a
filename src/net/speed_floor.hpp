#pragma once
// The slowest a transfer may be, measured by the transfer itself (internal).
//
// A transfer fails when the bytes it moved during the last `seconds` of wall
// time come to less than `bytes` a second on average. libcurl's own low-speed
// check looks only at its last few seconds, so a server that sends a burst now
// and then (8 KiB every 25 s) resets it each time and holds a job for its
// whole time limit; this one counts every byte of the window.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace pb::net::detail {

class SpeedFloor {
public:
    using Clock = std::chrono::steady_clock;

    SpeedFloor(long bytes_per_second, long seconds);

    // Called as the transfer goes on with the bytes it has moved so far (a
    // count that starts again from 0, as after a redirect, is added on).
    // `now` is when the transfer has begun moving data, at the earliest.
    // False once the transfer has to stop; reason() then says why.
    bool check(Clock::time_point now, uint64_t moved);
    // "the server sent nothing for {} seconds", or "the server sent less than
    // {} bytes a second for {} seconds"; empty while the transfer may go on.
    const std::string& reason() const { return reason_; }

private:
    struct Sample {
        Clock::time_point at;
        uint64_t total; // bytes moved by then
    };

    const uint64_t bytes_;
    const Clock::duration window_;
    const Clock::duration spacing_; // between kept samples
    uint64_t last_seen_ = 0;        // the transfer's own count, last time
    uint64_t total_ = 0;            // what this floor counted, across restarts
    std::optional<Clock::time_point> started_;
    std::deque<Sample> samples_; // oldest first; the first at or before the window's start
    std::string reason_;
};

} // namespace pb::net::detail
