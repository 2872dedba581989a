#pragma once
// Child processes. A program is started directly (posix_spawn, no shell) in a
// session of its own, with close-on-exec pipes, and is then held by a
// move-only handle: its pid, a pidfd (waiting and signalling go through the
// pidfd, so a signal can never reach another process that got the same pid
// later) and the parent's ends of its pipes.
// Windows: CreateProcessW with CREATE_NO_WINDOW and only the child's three
// standard handles inherited, the arguments quoted as CommandLineToArgvW reads
// them; the child runs in a job object of its own so a whole-session stop
// ends every process it started. The handle holds the process handle (so the
// pid stays the child's), and the pipe ends are pipe handles. Any
// signal number stops the process; pidfd() is -1.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/handle.hpp"

namespace pb::platform {

// The parent's ends of pipes and the pidfd are owned handles of the file layer.
using UniqueFd = os::Fd;

// What a child's standard stream is connected to.
enum class Stream {
    Null, // /dev/null
    Pipe, // a pipe whose other end the handle holds
};

struct SpawnOptions {
    std::vector<std::string> args;                           // without argv[0]
    std::optional<std::filesystem::path> cwd;                // default: the launcher's own
    std::vector<std::pair<std::string, std::string>> env_set; // added to (or replacing in) the launcher's environment
    Stream in = Stream::Null;
    Stream out = Stream::Pipe;
    Stream err = Stream::Pipe;
    // The program reads its command line and finds its own files in the
    // system's code page (Java's launcher does): on Windows a program path or
    // working folder that the code page cannot write is given by its short names.
    bool code_page_paths = false;
};

struct ExitStatus {
    int code = -1;   // the exit code, or -1 when a signal ended it
    int signal = 0;  // the signal that ended it, or 0
};

class Child {
public:
    Child() = default;
    Child(Child&& o) noexcept;
    Child& operator=(Child&& o) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // A child that was never waited for is killed (with its session's
    // processes) and reaped, so no handle leaves a zombie or a stray program.
    ~Child();

    int pid() const { return pid_; }
    int pidfd() const { return pidfd_.get(); }
    // The parent's ends of the pipes (invalid when not piped or taken).
    UniqueFd& in() { return in_; }
    UniqueFd& out() { return out_; }
    UniqueFd& err() { return err_; }

    // Waits for the child to end, at most `limit` when given. Answers nullopt
    // when the limit passed first. Once it has ended, later calls answer the
    // same status at once. One thread waits at a time; signalling from another
    // thread meanwhile is safe.
    Result<std::optional<ExitStatus>> wait_exit(std::optional<std::chrono::milliseconds> limit = std::nullopt);
    bool exited() const { return reaped_.load(); }

    // Sends a signal to the child through its pidfd. After the child has ended
    // this is a no-op. With `whole_session`, every process of its session
    // (which the child leads) gets it too, while the child is not yet reaped.
    Status send_signal(int sig, bool whole_session = false);
    // Ends the child at once (SIGKILL; on Windows the process is terminated),
    // with its session's processes when `whole_session`.
    Status kill(bool whole_session = false);

    // Writes all of `data` to the child's standard input and closes it. Stops
    // early, without error, when the child ends or closes its input; fails
    // when `limit` passes first. A write to a closed pipe never raises SIGPIPE.
    Status feed_stdin(std::string_view data, std::chrono::milliseconds limit);

private:
    friend Result<Child> spawn(const std::filesystem::path&, const SpawnOptions&);
    int pid_ = -1;
    UniqueFd pidfd_;
    UniqueFd in_, out_, err_;
    std::atomic<bool> reaped_{false};
    ExitStatus status_;
#ifdef _WIN32
    void* process_ = nullptr; // the process handle, held until the handle is dropped
    void* job_ = nullptr;     // the job object holding the child and what it starts
#endif
};

// Asks for a pipe buffer of `bytes` (a reader that falls behind then holds the
// writer up later). Without it the pipe works the same, only slower.
void widen_pipe(const UniqueFd& pipe, int bytes);

// Starts `exe`. Fails with the system error when it cannot be started (also
// for a path or argument holding a NUL byte, which the system would cut).
Result<Child> spawn(const std::filesystem::path& exe, const SpawnOptions& options);

struct Captured {
    std::string out;
    std::string err;
    int exit_code = -1;     // -1 when it did not exit normally
    bool timed_out = false; // killed after the time limit
};

struct CaptureLimits {
    std::chrono::milliseconds limit{10000}; // the child (and its session) is killed after it
    size_t max_bytes = 1u << 20;            // kept per stream
    bool keep_tail = false;                 // keep the last max_bytes rather than the first
};

// Runs `exe` to its end and collects both output streams, bounded in time and
// size. Fails only when the program cannot be started (the system error).
Result<Captured> capture(const std::filesystem::path& exe, SpawnOptions options, const CaptureLimits& limits);

// The short form: standard input closed, the first max_bytes of each stream kept.
Result<Captured> run_captured(const std::filesystem::path& exe, const std::vector<std::string>& args,
                              std::chrono::milliseconds limit, size_t max_bytes = 1u << 20);

} // namespace pb::platform
