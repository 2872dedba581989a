#pragma once
// Whether the window's page is brought back after its process ended, the
// same on both systems: it is, unless the page ended within kSteadyPageUs of
// the last time it was brought back. Then the page cannot run here, and the
// player is told instead. A page that ran steadily for longer is brought
// back as often as that happens; a page that loads and then ends soon after
// is not brought back a second time, however often it loaded in between.
#include <cstdint>
#include <optional>

namespace pb::host {

class PageReloads {
public:
    static constexpr int64_t kSteadyPageUs = int64_t{60} * 1000 * 1000;
    // `now_us`: a monotonic clock's microseconds when the page ended. True:
    // bring the page back (counted from now); false: tell the player.
    bool reload_at(int64_t now_us) {
        if (reloaded_at_ && now_us - *reloaded_at_ < kSteadyPageUs) return false;
        reloaded_at_ = now_us;
        return true;
    }

private:
    std::optional<int64_t> reloaded_at_;
};

} // namespace pb::host
