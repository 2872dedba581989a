#pragma once
// The desktop opener: folders and web links through GIO's default handlers,
// "reveal" through the file manager's org.freedesktop.FileManager1.ShowItems
// (falling back to opening the containing folder). Only http(s) links open.
#include <optional>
#include <string>
#include <string_view>

#include "platform/opener.hpp"

namespace pb::host {

// The normalised address when `url` parses as an absolute http or https URL
// with a host; nullopt for anything else.
std::optional<std::string> parse_web_url(std::string_view url);

class GioOpener : public platform::Opener {
public:
    Status open_folder(const std::filesystem::path& folder) override;
    Status reveal_file(const std::filesystem::path& file) override;
    Status open_url(const std::string& url) override;
};

} // namespace pb::host
