#pragma once
// The launcher's compiled-in configuration: identity, the main window, the page's
// content security policy, the two URI schemes and the embedded front end.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "host/app_origin.hpp"
#include "host/embedded.hpp"

namespace pb::host {

inline constexpr std::string_view kProductName = "Pebblehorn";
inline constexpr std::string_view kAppId = "io.github.pebblehorn.Launcher";
inline constexpr std::string_view kAppScheme = "pebblehorn";
inline constexpr std::string_view kAssetScheme = "pb-asset";
inline constexpr std::string_view kAssetOrigin = "pb-asset://localhost";

// A colour's three channels, 0 to 255.
struct Rgb {
    uint8_t red, green, blue;
};

// 0xRRGGBB split into its channels.
constexpr Rgb split_rgb(uint32_t rgb) {
    return {static_cast<uint8_t>((rgb >> 16) & 0xFF), static_cast<uint8_t>((rgb >> 8) & 0xFF),
            static_cast<uint8_t>(rgb & 0xFF)};
}

struct WindowConfig {
    std::string label = "main";
    std::string title = "Pebblehorn";
    int width = 1280, height = 780;
    int min_width = 960, min_height = 620;
    bool decorated = false;
    uint32_t background_rgb = 0x0B0C10; // until the page paints: split_rgb()
};

struct AppConfig {
    WindowConfig window;
    std::string csp;
    std::map<std::string_view, const EmbeddedFile*> files; // by path, "/index.html"
};

// The content security policy sent with every page of the app origin.
std::string content_security_policy();

// Builds the configuration on a thread of its own with an 8 MiB stack and waits
// for it. A failure to start that thread ends the process.
const AppConfig& build_config();

} // namespace pb::host
