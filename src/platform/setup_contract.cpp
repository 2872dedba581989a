/*
 * Checks an installer program name and builds the installer's command line from a Request.
 */
#include "platform/setup_contract.hpp"

#include <algorithm>
#include <cctype>

#include "core/fs.hpp"
#include "platform/windows_rules.hpp"

namespace pb::platform::setup {

bool is_installed_program(std::string_view name) {
    // Compares byte by byte after tolower, so "PebbleHorn.EXE" matches "pebblehorn.exe"; a name of
    // another length never matches.
    auto same = [&](std::string_view p) {
        return std::equal(name.begin(), name.end(), p.begin(), p.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
    };
    return std::any_of(kPrograms.begin(), kPrograms.end(), same);
}

std::string command_line(const std::filesystem::path& setup, const Request& r) {
    std::vector<std::string> args = {"/passive", "/wait", std::to_string(r.wait_pid)};
    if (r.wait_bound) args.insert(args.end(), {"/bound", std::to_string(r.wait_bound->count())});
    args.insert(args.end(), {"/dir", fs::path_to_utf8(r.dir)});
    std::string line = windows_command_line(fs::path_to_utf8(setup), args);
    // Without a program to restart, no /restart part is added and restart_args are not used.
    if (r.restart_program.empty()) return line;
    line += " /restart " + quote_windows_arg(r.restart_program);
    // The second argument forces quotes on arguments that start with "/", such as a program
    // argument "/S".
    for (const auto& a : r.restart_args) line += " " + quote_windows_arg(a, a.starts_with('/'));
    return line;
}

} // namespace pb::platform::setup
