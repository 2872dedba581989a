// The Windows update package of the updater's tests: started in place of the
// command runner after an update, it prints one line that says how it was
// started, {"restartedWith":"<its arguments, joined by spaces>"}, as the
// Linux tests' shell-script package does.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "windows_text.hpp"

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::string args;
    for (int i = 1; argv && i < argc; ++i) args += (i > 1 ? " " : "") + pbtest::utf8(argv[i]);
    std::string line = "{\"restartedWith\":\"";
    for (char c : args) {
        if (c == '"' || c == '\\') line += '\\';
        line += c;
    }
    line += "\"}\n";
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
    return 0;
}
