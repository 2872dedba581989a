#pragma once
// How the web engine is set up for a page that mostly sits idle: what its
// processes do on their own while nothing happens on screen.
#include <webkit2/webkit2.h>

namespace pb::host {

// Seconds between a web or network process's measurements of its own memory use.
inline constexpr double kMemoryPollSeconds = 120;

// Environment read by the engine's processes when they start: call before any
// thread starts (it changes the environment) and before the first web view.
// A value the player has set already is kept. `composites`: whether the view
// will use accelerated compositing (only under automation).
void set_engine_environment(bool composites);

// Memory-pressure settings for the web context and the network process (the
// caller frees them).
WebKitMemoryPressureSettings* memory_pressure_settings();

} // namespace pb::host
