// A fresh process that asks for the lock of its data folder (PEBBLEHORN_HOME)
// the way a starting launcher does, and prints one line with what it got:
// {"heldElsewhere":<bool>,"error":<text or null>}. It holds the lock, when it
// got it, until it ends.
#include <cstdio>

#include "app/setup.hpp"
#include "core/json.hpp"

int main() {
    const auto& lock = pb::app::lock_data_root();
    pb::Json answer = {{"heldElsewhere", lock.held_elsewhere},
                       {"error", lock.status ? pb::Json(nullptr) : pb::Json(lock.status.error().to_string())}};
    std::printf("%s\n", pb::json::compact(answer).c_str());
    return 0;
}
