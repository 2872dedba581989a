#pragma once
// The desktop opener of Linux: folders and web links through GIO's default
// handlers, "reveal" through the file manager's
// org.freedesktop.FileManager1.ShowItems (falling back to opening the
// containing folder). What it is asked to open is checked before it gets
// here (host/checked_opener.hpp).
#include "platform/opener.hpp"

namespace pb::host {

class GioOpener : public platform::Opener {
public:
    Status open_folder(const std::filesystem::path& folder) override;
    Status reveal_file(const std::filesystem::path& file) override;
    Status open_url(const std::string& url) override;
};

} // namespace pb::host
