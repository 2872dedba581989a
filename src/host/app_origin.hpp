#pragma once
// The app page's origin, free of everything else so the page's web-process
// module (gtk/web_process) can check a frame's address the same way.
#include <string_view>

namespace pb::host {

inline constexpr std::string_view kAppOrigin = "pebblehorn://app";
inline constexpr std::string_view kStartPage = "pebblehorn://app/index.html";

// True when `uri` is a page of the app origin (scheme and host, nothing else).
inline bool is_app_uri(std::string_view uri) {
    if (uri.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
    uri.remove_prefix(kAppOrigin.size());
    return uri.empty() || uri.front() == '/' || uri.front() == '?' || uri.front() == '#';
}

} // namespace pb::host
