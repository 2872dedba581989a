#include "host/gtk/engine_tuning.hpp"

#include <glib.h>

namespace pb::host {

// The script engine marks its heap on one thread per core and starts those
// threads afresh for each collection. The page's heap is small and an idle page
// still collects every few ticks of its 3 s poll, so the helper threads cost
// more in start-up and wake-ups than they save; one marker does the work on the
// engine's own collector thread, concurrently with the page as before.
//
// The engine's optimising compilers (the second and third tier) bring in
// several megabytes of their own code and data to speed up scripts that run
// for long stretches. The page's scripts run in short bursts (a click, an
// event, the poll): with the first tier alone its largest lists (a gallery of
// 2,000 screenshots filtered) take the same time, and the web process keeps
// about 5 MB less.
//
// A view that never composites never shows a frame of the GPU renderer that
// hands frames between the processes as DMA-BUFs, yet the UI process sets it up
// at the first view all the same: it opens the graphics device and loads the
// driver's buffer manager before the first paint (about 0.3 s, and 5 MB that
// stay). Without it the page paints as before, into shared memory.
void set_engine_environment(bool composites) {
    g_setenv("JSC_numberOfGCMarkers", "1", FALSE);
    g_setenv("JSC_useDFGJIT", "0", FALSE);
    if (!composites) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

// Each process measures its own memory use by walking /proc/self/smaps (a few
// milliseconds of CPU), every 30 s by default: most of what an idle page costs
// beside its poll. The launcher's page keeps a steady footprint, so it is
// measured every two minutes; pressure on the whole system still reaches every
// process at once through the UI process's monitor, which is left as it is.
WebKitMemoryPressureSettings* memory_pressure_settings() {
    WebKitMemoryPressureSettings* s = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(s, kMemoryPollSeconds);
    return s;
}

} // namespace pb::host
