#pragma once
// The online contents that are neither game files nor catalogue data: the
// game's patch notes, the maker's announcements and support reports.
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"

namespace pb::online {

// Mojang's Java patch notes on the launcher-content host.
inline constexpr const char* kNewsUrl = "https://launchercontent.mojang.com/v2/javaPatchNotes.json";

// The news document as compact JSON, handed on unread.
Result<std::string> minecraft_news();

// The backend's announcements document (any JSON, whatever the status).
Result<std::string> announcements();

struct SupportReport {
    std::string category, title, message, contact, username, launcherVersion, os, instance;
};
Result<SupportReport> support_report_from_json(const Json& v);
Json to_json(const SupportReport& r);

// Posts the report; answers the backend's reference, or "SENT".
Result<std::string> send_support(const SupportReport& report);

} // namespace pb::online
