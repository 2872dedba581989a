// A helper the Windows process tests start. It reads its arguments the way
// Windows programs do (CommandLineToArgvW) and answers on its streams:
//   args ...          each argument on a line of its own (UTF-8)
//   env NAME          the variable's value, or "<unset>"
//   cwd               the working folder
//   stdin             the number of bytes read from standard input to its end
//   exit N            "out" on stdout, "err" on stderr, exit code N
//   flood N           N bytes on stdout
//   sleep MS          sleeps
//   closein MS        closes its standard input, then sleeps
//   tree FILE         starts "sleep 60000" as its own child, writes that
//                     child's pid to FILE, then sleeps
//   crash             a thread of its own reads an address no memory is at,
//                     which nothing handles, while the main thread goes on
//                     starting and joining threads for a few seconds; then
//                     ends with code 0 if it still runs
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "../../support/programs/windows_text.hpp"

namespace {

using pbtest::utf8;

void put(HANDLE h, const std::string& s) {
    DWORD n = 0;
    WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
}

DWORD WINAPI crash(void*) {
    Sleep(200);
    volatile DWORD* volatile nowhere = reinterpret_cast<volatile DWORD*>(0x2c);
    return *nowhere;
}

DWORD WINAPI nothing(void*) { return 0; }

} // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
    if (argc < 2) return 2;
    std::wstring mode = argv[1];
    if (mode == L"args") {
        for (int i = 2; i < argc; ++i) put(out, utf8(argv[i]) + "\n");
    } else if (mode == L"env" && argc > 2) {
        wchar_t buf[32768];
        DWORD n = GetEnvironmentVariableW(argv[2], buf, 32768);
        put(out, n || GetLastError() != ERROR_ENVVAR_NOT_FOUND ? utf8(std::wstring(buf, n)) : "<unset>");
    } else if (mode == L"cwd") {
        wchar_t buf[32768];
        DWORD n = GetCurrentDirectoryW(32768, buf);
        put(out, utf8(std::wstring(buf, n)));
    } else if (mode == L"stdin") {
        char buf[65536];
        unsigned long long total = 0;
        DWORD n = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n) total += n;
        put(out, std::to_string(total));
    } else if (mode == L"exit" && argc > 2) {
        put(out, "out");
        put(err, "err");
        return _wtoi(argv[2]);
    } else if (mode == L"flood" && argc > 2) {
        std::string chunk(4096, 'x');
        for (long left = _wtol(argv[2]); left > 0; left -= 4096)
            put(out, chunk.substr(0, static_cast<size_t>(left < 4096 ? left : 4096)));
    } else if (mode == L"sleep" && argc > 2) {
        Sleep(static_cast<DWORD>(_wtol(argv[2])));
    } else if (mode == L"closein" && argc > 2) {
        CloseHandle(GetStdHandle(STD_INPUT_HANDLE));
        Sleep(static_cast<DWORD>(_wtol(argv[2])));
    } else if (mode == L"tree" && argc > 2) {
        wchar_t self[32768];
        GetModuleFileNameW(nullptr, self, 32768);
        std::wstring line = L"\"" + std::wstring(self) + L"\" sleep 60000";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
            return 3;
        HANDLE f = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        put(f, std::to_string(pi.dwProcessId));
        CloseHandle(f);
        Sleep(60000);
    } else if (mode == L"crash") {
        CloseHandle(CreateThread(nullptr, 0, crash, nullptr, 0, nullptr));
        for (int i = 0; i < 2000; ++i) {
            HANDLE t = CreateThread(nullptr, 0, nothing, nullptr, 0, nullptr);
            WaitForSingleObject(t, INFINITE);
            CloseHandle(t);
        }
    } else {
        return 2;
    }
    return 0;
}
