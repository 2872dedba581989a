// The Windows update package of the runner tests, a stand-in for the update's
// installer: it installs nothing and prints one line that says how it was
// started, {"startedWith":[<its arguments>]}.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "windows_text.hpp"

namespace {

std::string json_text(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::string line = "{\"startedWith\":[";
    for (int i = 1; argv && i < argc; ++i) line += (i > 1 ? "," : "") + json_text(pbtest::utf8(argv[i]));
    line += "]}\n";
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
    return 0;
}
