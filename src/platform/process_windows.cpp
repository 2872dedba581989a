#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <map>
#include <thread>

#include <windows.h>

#include "core/fs.hpp"
#include "platform/code_page.hpp"
#include "platform/process.hpp"
#include "platform/process_output.hpp"
#include "platform/windows_rules.hpp"
#include "platform/windows_util.hpp"

namespace pb::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kPipeBuffer = 1u << 16;

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

DWORD millis_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 0, 1 << 30));
}

std::wstring upper(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(::towupper(c));
    return s;
}

// The launcher's environment with `set` added or replacing (names compare
// without case, as Windows does), as a block of NUL-terminated entries.
std::wstring build_env(const std::vector<std::pair<std::string, std::string>>& set) {
    std::vector<std::wstring> entries;
    std::map<std::wstring, size_t> index;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (wchar_t* e = block; *e; e += wcslen(e) + 1) {
            std::wstring kv(e);
            // Entries such as "=C:=C:\dir" start with "=": their name runs to the second one.
            auto eq = kv.find(L'=', 1);
            index.emplace(upper(kv.substr(0, eq)), entries.size());
            entries.push_back(std::move(kv));
        }
        ::FreeEnvironmentStringsW(block);
    }
    for (const auto& [k, v] : set) {
        auto key = win::wide(k);
        auto entry = key + L"=" + win::wide(v);
        if (auto it = index.find(upper(key)); it != index.end()) {
            entries[it->second] = std::move(entry);
        } else {
            index.emplace(upper(key), entries.size());
            entries.push_back(std::move(entry));
        }
    }
    std::wstring out;
    for (const auto& e : entries) {
        out += e;
        out += L'\0';
    }
    out += L'\0';
    return out;
}

// A path as CreateProcessW takes it for the program and the working folder,
// which it limits to MAX_PATH characters whatever the path form: a longer one
// is given by its short (8.3) names where the volume keeps them; otherwise
// it is given as it is, and the start fails with the system's reason. So is
// one that the system's code page cannot write when `code_page` is set.
std::wstring startable(const std::filesystem::path& p, bool code_page) {
    const std::wstring& plain = p.native();
    if (plain.size() < MAX_PATH && (!code_page || to_system_code_page(win::utf8(plain), ""))) return plain;
    std::wstring out = win::short_path(p);
    return !out.empty() && out.size() < MAX_PATH ? out : plain;
}

struct Pipe {
    os::Fd parent, child;
};

// The child's end is inheritable, the parent's end is not.
Result<Pipe> make_pipe(bool parent_reads) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!::CreatePipe(&r, &w, &sa, kPipeBuffer)) return win::last_error();
    Pipe p;
    p.parent = win::own(parent_reads ? r : w);
    p.child = win::own(parent_reads ? w : r);
    if (!::SetHandleInformation(win::raw(p.parent), HANDLE_FLAG_INHERIT, 0)) return win::last_error();
    return p;
}

Result<os::Fd> open_null(bool for_writing) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    os::Fd h = win::own(::CreateFileW(L"NUL", for_writing ? GENERIC_WRITE : GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    if (!h.valid()) return win::last_error();
    return h;
}

// Only the handles listed here reach the child, whatever else this process
// has made inheritable meanwhile on another thread.
class InheritList {
public:
    explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
    Status init() {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        buf_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
        if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
            list_ = nullptr;
            return win::last_error();
        }
        if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr))
            return win::last_error();
        return {};
    }
    ~InheritList() {
        if (list_) ::DeleteProcThreadAttributeList(list_);
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<HANDLE> handles_;
    std::vector<char> buf_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

} // namespace

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), pidfd_(std::move(o.pidfd_)), in_(std::move(o.in_)), out_(std::move(o.out_)),
      err_(std::move(o.err_)), reaped_(o.reaped_.load()), status_(o.status_),
      process_(std::exchange(o.process_, nullptr)), job_(std::exchange(o.job_, nullptr)) {}

Child& Child::operator=(Child&& o) noexcept {
    if (this == &o) return *this;
    this->~Child();
    new (this) Child(std::move(o));
    return *this;
}

Child::~Child() {
    if (process_ && !reaped_.load()) {
        (void)send_signal(SIGTERM, true);
        (void)wait_exit();
    }
    if (process_) ::CloseHandle(process_);
    if (job_) ::CloseHandle(job_);
}

Result<std::optional<ExitStatus>> Child::wait_exit(std::optional<std::chrono::milliseconds> limit) {
    if (!process_) return Error("no child process");
    if (reaped_.load()) return std::optional<ExitStatus>(status_);
    DWORD ms = limit ? static_cast<DWORD>(std::clamp<long long>(limit->count(), 0, INFINITE - 1)) : INFINITE;
    DWORD w = ::WaitForSingleObject(process_, ms);
    if (w == WAIT_TIMEOUT) return std::optional<ExitStatus>();
    if (w != WAIT_OBJECT_0) return win::last_error();
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_, &code)) return win::last_error();
    status_.code = static_cast<int>(code);
    status_.signal = 0;
    reaped_.store(true);
    return std::optional<ExitStatus>(status_);
}

Status Child::kill(bool whole_session) { return send_signal(0, whole_session); }

Status Child::send_signal(int, bool whole_session) {
    if (!process_) return Error("no child process");
    if (reaped_.load() || ::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
        // The child has ended; what it started may still run in its job.
        if (whole_session && job_) ::TerminateJobObject(job_, 1);
        return {};
    }
    if (whole_session && job_ && ::TerminateJobObject(job_, 1)) return {};
    if (!::TerminateProcess(process_, 1)) {
        DWORD code = ::GetLastError();
        // Access is denied once the process is on its way out.
        if (::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return {};
        return win::error(code);
    }
    return {};
}

Status Child::feed_stdin(std::string_view data, std::chrono::milliseconds limit) {
    if (!in_.valid()) return Error("the program's input is not a pipe");
    HANDLE pipe = win::raw(in_);
    os::Fd self = win::own(::OpenThread(THREAD_TERMINATE, FALSE, ::GetCurrentThreadId()));
    auto deadline = Clock::now() + limit;
    std::atomic<bool> done{false}, timed_out{false};
    // A blocked write is cut off from a watcher thread when the time runs out
    // or the child ends.
    std::thread watcher([&] {
        while (!done.load()) {
            DWORD w = ::WaitForSingleObject(process_, std::min<DWORD>(millis_left(deadline), 20));
            if (done.load()) return;
            if (w == WAIT_OBJECT_0 || Clock::now() >= deadline) {
                if (w != WAIT_OBJECT_0) timed_out.store(true);
                while (!done.load()) {
                    ::CancelSynchronousIo(win::raw(self));
                    ::Sleep(5);
                }
                return;
            }
        }
    });
    Status result;
    size_t off = 0;
    while (off < data.size()) {
        DWORD n = static_cast<DWORD>(std::min<size_t>(data.size() - off, kPipeBuffer));
        DWORD wrote = 0;
        if (!::WriteFile(pipe, data.data() + off, n, &wrote, nullptr)) {
            DWORD code = ::GetLastError();
            if (code == ERROR_OPERATION_ABORTED && timed_out.load())
                result = Error("timed out writing to the program's input");
            else if (code != ERROR_BROKEN_PIPE && code != ERROR_NO_DATA && code != ERROR_OPERATION_ABORTED)
                result = win::error(code);
            break;
        }
        off += wrote;
    }
    done.store(true);
    watcher.join();
    in_.reset();
    return result;
}

Result<Child> spawn(const std::filesystem::path& exe, const SpawnOptions& o) {
    if (has_nul(win::utf8(exe.native())) || std::any_of(o.args.begin(), o.args.end(), has_nul) ||
        (o.cwd && o.cwd->native().find(L'\0') != std::wstring::npos))
        return Error::from_errno(EINVAL);
    for (const auto& [k, v] : o.env_set)
        if (has_nul(k) || has_nul(v) || k.empty() || k.find('=') != std::string::npos) return Error::from_errno(EINVAL);
    const std::wstring program = startable(exe, o.code_page_paths);
    const std::optional<std::wstring> cwd =
        o.cwd ? std::optional<std::wstring>(startable(*o.cwd, o.code_page_paths)) : std::nullopt;
    auto line = win::wide(windows_command_line(win::utf8(program), o.args));
    if (line.size() > kWindowsMaxCommandLine) return Error("the command line is longer than Windows allows");
    auto env = build_env(o.env_set);

    Pipe in, out, err;
    auto connect = [](Stream s, bool parent_reads, bool null_writes, Pipe& p) -> Status {
        if (s == Stream::Pipe) {
            PB_ASSIGN(p, make_pipe(parent_reads));
        } else {
            PB_ASSIGN(p.child, open_null(null_writes));
        }
        return {};
    };
    PB_TRY(connect(o.in, false, false, in));
    PB_TRY(connect(o.out, true, true, out));
    PB_TRY(connect(o.err, true, true, err));

    InheritList inherit({win::raw(in.child), win::raw(out.child), win::raw(err.child)});
    PB_TRY(inherit.init());
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = win::raw(in.child);
    si.StartupInfo.hStdOutput = win::raw(out.child);
    si.StartupInfo.hStdError = win::raw(err.child);
    si.lpAttributeList = inherit.get();
    PROCESS_INFORMATION pi{};
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, env.data(),
                          cwd ? cwd->c_str() : nullptr, &si.StartupInfo, &pi))
        return win::last_error();
    os::Fd thread = win::own(pi.hThread);
    Child child;
    child.process_ = pi.hProcess;
    child.pid_ = static_cast<int>(pi.dwProcessId);
    // Without a job (a system that refuses nested jobs) a stop reaches the
    // child alone.
    if (HANDLE job = ::CreateJobObjectW(nullptr, nullptr)) {
        if (::AssignProcessToJobObject(job, pi.hProcess)) child.job_ = job;
        else ::CloseHandle(job);
    }
    if (::ResumeThread(win::raw(thread)) == static_cast<DWORD>(-1)) {
        auto e = win::last_error();
        ::TerminateProcess(pi.hProcess, 1);
        return e;
    }
    if (in.parent.valid()) {
        child.in_ = std::move(in.parent);
    }
    if (out.parent.valid()) {
        child.out_ = std::move(out.parent);
    }
    if (err.parent.valid()) {
        child.err_ = std::move(err.parent);
    }
    return child;
}

// The pipe's buffer is chosen when it is made (CreatePipe).
void widen_pipe(const UniqueFd&, int) {}

Result<Captured> capture(const std::filesystem::path& exe, SpawnOptions options, const CaptureLimits& limits) {
    options.out = Stream::Pipe;
    options.err = Stream::Pipe;
    if (options.in == Stream::Pipe) options.in = Stream::Null;
    PB_ASSIGN(Child child, spawn(exe, options));
    Captured c;
    auto deadline = Clock::now() + limits.limit;
    std::string* sinks[2] = {&c.out, &c.err};
    UniqueFd* fds[2] = {&child.out(), &child.err()};
    char buf[16384];
    // Reads what a pipe holds without waiting for more; false once it has
    // nothing more to give.
    auto drain = [&](int i) {
        bool got_any = false;
        while (fds[i]->valid()) {
            DWORD avail = 0;
            HANDLE h = win::raw(*fds[i]);
            if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) {
                fds[i]->reset(); // broken: every writer has closed it
                break;
            }
            if (avail == 0) break;
            DWORD got = 0;
            if (!::ReadFile(h, buf, std::min<DWORD>(avail, sizeof buf), &got, nullptr) || got == 0) {
                fds[i]->reset();
                break;
            }
            detail::keep_output(*sinks[i], buf, got, limits.max_bytes, limits.keep_tail);
            got_any = true;
        }
        return got_any;
    };
    for (;;) {
        bool busy = drain(0);
        busy = drain(1) || busy;
        // Wait a little only while the pipes are quiet.
        auto exited = child.wait_exit(std::chrono::milliseconds(busy ? 0 : std::min<DWORD>(millis_left(deadline), 10)));
        if (!exited) return std::move(exited).error();
        if (*exited) break;
        if (Clock::now() >= deadline) {
            c.timed_out = true;
            (void)child.send_signal(SIGTERM, true);
            break;
        }
    }
    // The child has ended (or been stopped): take what is still buffered, but
    // never wait for a helper of its that kept the pipes open.
    drain(0);
    drain(1);
    if (limits.keep_tail)
        for (auto* s : sinks) detail::trim_to_tail(*s, limits.max_bytes);
    PB_ASSIGN(auto status, child.wait_exit());
    c.exit_code = status ? status->code : -1;
    if (c.timed_out) c.exit_code = -1;
    return c;
}

} // namespace pb::platform
