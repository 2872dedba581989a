#include "host/config.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/thread.hpp"

namespace pb::host {
namespace {

// Image hosts the pages show pictures from: skin textures, the Modrinth CDN and
// site, the game's news pictures and player heads. No shared hosting domains.
constexpr const char* kImageHosts[] = {
    "https://textures.minecraft.net", "https://cdn.modrinth.com",       "https://*.modrinth.com",
    "https://launchercontent.mojang.com", "https://crafatar.com", "https://mc-heads.net",
};

AppConfig make_config() {
    AppConfig c;
    c.csp = content_security_policy();
    for (const auto& f : embedded_files()) c.files.emplace(f.path, &f);
    return c;
}

} // namespace

std::string content_security_policy() {
    std::string img = "img-src 'self' pb-asset: " + std::string(kAssetOrigin);
    for (const char* h : kImageHosts) img += std::string(" ") + h;
    img += " data: blob:";
    return "default-src 'self'; " + img +
           "; style-src 'self' 'unsafe-inline'; font-src 'self' data:; connect-src 'self' pb-asset: " +
           std::string(kAssetOrigin) + "; object-src 'none'; base-uri 'none'; frame-src 'none'; form-action 'none'";
}

const AppConfig& build_config() {
    static AppConfig config;
    if (!platform::run_with_stack(8u << 20, [] { config = make_config(); })) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::_Exit(1);
    }
    return config;
}

} // namespace pb::host
