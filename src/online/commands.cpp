// Command bodies of the online contents: news, announcements, support.
#include "app/dispatcher.hpp"
#include "app/register.hpp"
#include "online/online.hpp"

namespace pb::app {

void register_online_commands() {
    set_text_body("minecraft_news", [](const Args&) { return online::minecraft_news(); });
    set_text_body("pebblehorn_announcements", [](const Args&) { return online::announcements(); });
    set_body("send_support", [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto report, a.record<online::SupportReport>("report", online::support_report_from_json));
        PB_ASSIGN(auto reference, online::send_support(report));
        return Json(reference);
    });
}

} // namespace pb::app
