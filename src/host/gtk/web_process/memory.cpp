// Painting without acceleration allocates large short-lived buffers (a layer
// for every opacity, filter or backdrop blur while it animates: up to the
// window's size, 3-4 MB each). glibc raises its mmap threshold to the size of
// the first such buffer that is freed, so every later one comes from the main
// heap, and the heap's top is given back only past twice that size: about 7 MB
// of the page's private memory, kept for as long as the launcher runs. Fixed
// thresholds (glibc's starting values) keep large buffers in mappings of their
// own, which go back to the system when freed.
#include <malloc.h>

#include "host/gtk/web_process/module.hpp"

namespace pb::web_process {

void keep_large_buffers_apart() {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

} // namespace pb::web_process
