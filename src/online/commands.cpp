// Command bodies of the online contents: news, announcements, support.
#include "core/command.hpp"
#include "online/online.hpp"

namespace pb::online {

using cmd::Args;
using cmd::Kind;

// Registers three async commands: the two text ones hand on the documents' compact JSON, and
// send_support reads the "report" argument with support_report_from_json, then answers the
// reference as a JSON string; any failure along the way is returned unchanged.
void register_commands(cmd::Registry& r) {
    r.add_text("minecraft_news", Kind::Async, [](const Args&) { return online::minecraft_news(); });
    r.add_text("pebblehorn_announcements", Kind::Async, [](const Args&) { return online::announcements(); });
    r.add("send_support", Kind::Async, [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto report, a.record<online::SupportReport>("report", online::support_report_from_json));
        PB_ASSIGN(auto reference, online::send_support(report));
        return Json(reference);
    });
}

} // namespace pb::online
