#include "platform/windows_rules.hpp"

namespace pb::platform {

std::string quote_windows_arg(std::string_view arg, bool always) {
    if (!always && !arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    out += '"';
    return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
    // The program name ends at the first quote pair or blank and knows no
    // escapes: it is always quoted (a path cannot hold a quote).
    std::string out = "\"" + std::string(program) + "\"";
    for (const auto& a : args) {
        out += ' ';
        out += quote_windows_arg(a);
    }
    return out;
}

bool fits_windows_command_line(std::string_view program, const std::vector<std::string>& args) {
    // UTF-16 units of UTF-8 text: one per character, two for those of four bytes.
    size_t units = 0;
    for (unsigned char c : windows_command_line(program, args)) {
        if ((c & 0xC0) != 0x80) ++units; // a character's first byte
        if (c >= 0xF0) ++units;          // beyond the basic plane: a surrogate pair
    }
    return units <= kWindowsMaxCommandLine;
}

std::vector<std::string> split_windows_search_path(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            if (!cur.empty()) out.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

std::vector<std::string> split_search_path(std::string_view text) {
#ifdef _WIN32
    return split_windows_search_path(text);
#else
    std::vector<std::string> out;
    for (;;) {
        auto k = text.find(':');
        if (auto dir = text.substr(0, k); !dir.empty()) out.emplace_back(dir);
        if (k == std::string_view::npos) return out;
        text.remove_prefix(k + 1);
    }
#endif
}

} // namespace pb::platform
