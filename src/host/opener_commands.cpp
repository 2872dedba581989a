/*
 * Carries out the three opener:* commands: run_opener_command claims only those names, reads their
 * arguments through cmd::Args and answers the responder with null on success or with the error's
 * text.
 */
#include "host/opener_commands.hpp"

#include "core/fs.hpp"
#include "platform/opener.hpp"

namespace pb::host {
namespace {

Status run(const std::string& cmd, const cmd::Args& a) {
    auto* opener = platform::opener();
    if (cmd == "opener:open_url") {
        PB_ASSIGN(std::string url, a.text("url"));
        return opener->open_url(url);
    }
    PB_ASSIGN(std::string path, a.text("path"));
    std::filesystem::path p = fs::path_from_utf8(path);
    // A folder or an item to reveal must be given as an absolute path; a relative one is refused
    // before the opener is asked.
    if (!p.is_absolute()) return Error("not an absolute path: " + path);
    if (cmd == "opener:open_folder") return opener->open_folder(p);
    return opener->reveal_file(p);
}

} // namespace

bool run_opener_command(const std::string& cmd, const Json& args, app::Responder& r) {
    if (cmd != "opener:open_url" && cmd != "opener:open_folder" && cmd != "opener:reveal") return false;
    auto st = run(cmd, cmd::Args(cmd, args));
    if (st) r.reply(nullptr);
    else r.reply_error(st.error().to_string());
    return true;
}

} // namespace pb::host
