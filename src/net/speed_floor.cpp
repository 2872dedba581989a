#include "net/speed_floor.hpp"

#include <fmt/format.h>

namespace pb::net::detail {

namespace {
// Samples kept per window: a transfer that moves data all the time keeps
// about this many, however fast it is.
constexpr int kSamplesPerWindow = 64;
} // namespace

SpeedFloor::SpeedFloor(long bytes_per_second, long seconds)
    : bytes_(bytes_per_second > 0 ? static_cast<uint64_t>(bytes_per_second) : 0),
      window_(std::chrono::seconds(seconds > 0 ? seconds : 1)), spacing_(window_ / kSamplesPerWindow) {}

bool SpeedFloor::check(Clock::time_point now, uint64_t moved) {
    if (!reason_.empty()) return false;
    total_ += moved >= last_seen_ ? moved - last_seen_ : moved;
    last_seen_ = moved;
    if (!started_) {
        started_ = now;
        samples_.push_back({now, total_});
        return true;
    }
    // A sample says how much had moved by its time; the count of a moment
    // after its own is never put on it, so the window is never undercounted.
    if (now - samples_.back().at >= spacing_) samples_.push_back({now, total_});
    const auto from = now - window_;
    while (samples_.size() > 1 && samples_[1].at <= from) samples_.pop_front();
    if (now - *started_ < window_) return true;
    // The first sample is at or before the window's start: what moved since
    // then is at least what moved within the window.
    const uint64_t moved_in_window = total_ - samples_.front().total;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(window_).count();
    if (moved_in_window >= bytes_ * static_cast<uint64_t>(seconds)) return true;
    reason_ = moved_in_window == 0
                  ? fmt::format("the server sent nothing for {} seconds", seconds)
                  : fmt::format("the server sent less than {} bytes a second for {} seconds", bytes_, seconds);
    return false;
}

} // namespace pb::net::detail
