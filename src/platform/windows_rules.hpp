#pragma once
// Windows text rules that the Windows build follows and that any build can
// test: how a command line is written so the child's CommandLineToArgvW (and
// the C runtime's startup code) reads back the exact arguments, and how a
// search path such as PATH is split.
#include <string>
#include <string_view>
#include <vector>

namespace pb::platform {

// One argument as it must appear on a Windows command line: unchanged when it
// has no blank, tab, newline or double quote and is not empty (and quoting is
// not asked for by `always`); otherwise in double quotes, with each quote
// escaped and the backslashes before a quote (or before the closing quote)
// doubled.
std::string quote_windows_arg(std::string_view arg, bool always = false);

// The whole command line: the program, then each argument, quoted and joined
// by blanks.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

// The longest command line Windows starts a program with, in UTF-16 units
// (CreateProcessW's 32,767 with the ending NUL).
inline constexpr size_t kWindowsMaxCommandLine = 32766;
// Whether windows_command_line(program, args) fits in that limit.
bool fits_windows_command_line(std::string_view program, const std::vector<std::string>& args);

// Splits a Windows search path at ";"; a double-quoted part may hold ";" and
// the quotes are dropped. Empty entries are left out.
std::vector<std::string> split_windows_search_path(std::string_view text);

// The same for the system this build runs on (":" without quoting on Linux).
std::vector<std::string> split_search_path(std::string_view text);

} // namespace pb::platform
