#pragma once
// The opener every window host installs: it checks what the page (or a
// command) asks to open, then hands it to the system's own opener (GIO on
// Linux, the Windows shell): web links only when they are absolute http or
// https addresses with a host, folders only when they are folders, and a
// revealed item only when it exists.
#include <optional>
#include <string>
#include <string_view>

#include "platform/opener.hpp"

namespace pb::host {

// `url` when it is an absolute http or https address with a host and nothing
// a browser would have escaped (blanks, controls, quotes, backslashes);
// nullopt for anything else.
std::optional<std::string> parse_web_url(std::string_view url);

class CheckedOpener : public platform::Opener {
public:
    explicit CheckedOpener(platform::Opener& system) : system_(system) {}
    Status open_folder(const std::filesystem::path& folder) override;
    Status reveal_file(const std::filesystem::path& file) override;
    Status open_url(const std::string& url) override;

private:
    platform::Opener& system_;
};

} // namespace pb::host
