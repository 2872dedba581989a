// A module the launcher's web context loads into the page's web process.
//
// Painting without acceleration allocates large short-lived buffers (a layer
// for every opacity, filter or backdrop blur while it animates: up to the
// window's size, 3-4 MB each). glibc raises its mmap threshold to the size of
// the first such buffer that is freed, so every later one comes from the main
// heap, and the heap's top is given back only past twice that size: about 7 MB
// of the page's private memory, kept for as long as the launcher runs. Fixed
// thresholds (glibc's starting values) keep large buffers in mappings of their
// own, which go back to the system when freed.
#include <malloc.h>

#include <webkit2/webkit-web-extension.h>

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}
