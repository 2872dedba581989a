#pragma once
// The windowless host's output: whole lines (replies, events, notes) written
// to one file descriptor in the order they are handed over. A sender only
// appends its line to a buffer; one thread of the writer's own writes out
// everything buffered with one system call as soon as it is woken, so a burst
// of lines (a game's log) costs a few writes, not one write per line.
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/events.hpp"
#include "core/handle.hpp"

namespace pb::app {

class LineWriter {
public:
    // How the writer's thread puts bytes out: fs::write_all by default. A test
    // passes one that can hold the thread in the middle of a write. A failure
    // means the reader is gone.
    using WriteFn = std::function<Status(os::NativeHandle fd, std::string_view data)>;

    // Writes to `fd`, which the writer does not own.
    explicit LineWriter(os::NativeHandle fd, WriteFn write = {});
    // Writes out what is left, then ends the thread.
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Appends the parts and a newline as one line. Waits only while more
    // than kMaxBuffered bytes are still to be written (a reader that does not
    // keep up holds its senders back, as a full pipe would).
    void write_line(std::initializer_list<std::string_view> parts);
    void write_line(std::string_view line) { write_line({line}); }

    // Returns once every line handed over before the call has been written,
    // the batch the writer's thread is writing at the moment included.
    void flush();
    // flush, then drops every later line: for the end of the process, so that
    // no line is cut short by it.
    void close();

    static constexpr size_t kMaxBuffered = 4u << 20;

private:
    void run();
    // Until everything handed over so far is written (or the writer is closed).
    void wait_written(std::unique_lock<std::mutex>& lk);

    os::NativeHandle fd_;
    WriteFn write_;
    std::mutex m_;
    std::condition_variable wake_, written_;
    std::string pending_, writing_;
    bool idle_ = false, busy_ = false, stop_ = false, closed_ = false;
    std::thread thread_;
};

// Events as lines of their own: {"event":NAME,"payload":PAYLOAD}.
class EventLines : public events::EventSink {
public:
    explicit EventLines(LineWriter& out) : out_(out) {}
    void emit(std::string_view event, const Json& payload) override;
    void emit_text(std::string_view event, std::string_view payload_json) override;

private:
    LineWriter& out_;
};

} // namespace pb::app
