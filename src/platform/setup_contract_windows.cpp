/*
 * Reads the installer's arguments back into a Request, the reverse of command_line, and
 * to_arguments lists the switches of a request. parse_arguments walks the arguments in order and
 * takes a value after /wait and /dir. It stops at /restart, because every argument after it
 * belongs to the restarted program. /passive, /wait and /dir must all have been seen.
 */
#include "platform/setup_contract.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/fs.hpp"

namespace pb::platform::setup {
namespace {

bool is_switch(const std::string& arg, const char* name) {
    // Windows switches are read without regard to case.
    return std::equal(arg.begin(), arg.end(), name, name + std::char_traits<char>::length(name),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

Result<int64_t> read_pid(const std::string& text) {
    int64_t v = 0;
    // Ten digits at most keep the sum within int64_t: 9999999999 still fits, and the UINT32_MAX
    // check below turns it away.
    if (text.empty() || text.size() > 10) return Error("/wait needs a process id, not \"" + text + "\"");
    for (char c : text) {
        if (c < '0' || c > '9') return Error("/wait needs a process id, not \"" + text + "\"");
        v = v * 10 + (c - '0');
    }
    // Zero names no process, and a Windows process id fits in 32 bits.
    if (v == 0 || v > UINT32_MAX) return Error("/wait needs a process id, not \"" + text + "\"");
    return v;
}

} // namespace

std::vector<std::string> to_arguments(const Request& r) {
    std::vector<std::string> args = {"/passive", "/wait", std::to_string(r.wait_pid), "/dir", fs::path_to_utf8(r.dir)};
    if (r.restart) {
        args.push_back("/restart");
        args.insert(args.end(), r.restart_args.begin(), r.restart_args.end());
    }
    return args;
}

Result<Request> parse_arguments(const std::vector<std::string>& args) {
    Request r;
    bool passive = false, waits = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as this switch's value and moves i past it, so the loop never
        // reads that value as a switch.
        auto value = [&]() -> Result<std::string> {
            if (i + 1 >= args.size()) return Error(a + " needs a value");
            return args[++i];
        };
        if (is_switch(a, "/passive")) {
            passive = true;
        } else if (is_switch(a, "/wait")) {
            PB_ASSIGN(auto text, value());
            PB_ASSIGN(r.wait_pid, read_pid(text));
            waits = true;
        } else if (is_switch(a, "/dir")) {
            PB_ASSIGN(auto text, value());
            if (text.empty()) return Error("/dir needs a folder");
            r.dir = fs::path_from_utf8(text);
            if (!r.dir.is_absolute()) return Error("/dir needs a full path, not \"" + text + "\"");
        } else if (is_switch(a, "/restart")) {
            r.restart = true;
            // Everything after /restart goes to the restarted program, even text that looks like a
            // switch.
            r.restart_args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        } else {
            return Error("unknown argument \"" + a + "\"");
        }
    }
    if (!passive) return Error("only passive installs are supported: /passive is required");
    if (!waits) return Error("/wait is required");
    if (r.dir.empty()) return Error("/dir is required");
    return r;
}

} // namespace pb::platform::setup
