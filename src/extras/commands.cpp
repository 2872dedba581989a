// Command bodies of skins and the FPS boost.
#include "core/command.hpp"
#include "extras/fps_boost.hpp"
#include "extras/skins.hpp"

namespace pb::extras {
namespace {

using cmd::Args;
using cmd::Kind;

// An error passes through unchanged; otherwise the info becomes its JSON object with url,
// localPath, slim and kind.
Result<Json> skin_reply(Result<SkinInfo> r) {
    if (!r) return std::move(r).error();
    return skin_info_json(*r);
}

} // namespace

void register_commands(cmd::Registry& r) {
    // An argument that a.text or a.boolean refuses ends the body with that error before any
    // account or file work.
    r.add("get_skin", Kind::Async, [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto id, a.text("accountId"));
        return skin_reply(skin_info(id));
    });
    r.add("upload_skin", Kind::Async, [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto id, a.text("accountId"));
        PB_ASSIGN(auto path, a.text("path"));
        PB_ASSIGN(auto slim, a.boolean("slim"));
        return skin_reply(upload_skin(id, path, slim));
    });
    r.add("reset_skin", Kind::Async, [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto id, a.text("accountId"));
        return skin_reply(reset_skin(id));
    });
    r.add("apply_fps_boost", Kind::Sync, [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto id, a.text("id"));
        PB_ASSIGN(auto labels, apply_fps_boost(id));
        // The reply is a JSON array of the labels of the rows that changed, and it may be empty.
        return Json(labels);
    });
}

} // namespace pb::extras
