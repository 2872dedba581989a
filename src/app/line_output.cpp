#include "app/line_output.hpp"

#include "core/fs.hpp"

namespace pb::app {

LineWriter::LineWriter(os::NativeHandle fd, WriteFn write)
    : fd_(fd), write_(write ? std::move(write) : WriteFn([](os::NativeHandle h, std::string_view d) { return fs::write_all(h, d); })),
      thread_([this] { run(); }) {}

LineWriter::~LineWriter() {
    {
        std::lock_guard g(m_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void LineWriter::write_line(std::initializer_list<std::string_view> parts) {
    std::unique_lock lk(m_);
    if (pending_.size() >= kMaxBuffered) written_.wait(lk, [&] { return pending_.size() < kMaxBuffered || closed_; });
    if (closed_) return;
    for (auto p : parts) pending_ += p;
    pending_ += '\n';
    bool wake = idle_;
    idle_ = false;
    lk.unlock();
    if (wake) wake_.notify_one();
}

void LineWriter::wait_written(std::unique_lock<std::mutex>& lk) {
    written_.wait(lk, [&] { return (pending_.empty() && !busy_) || closed_; });
}

void LineWriter::flush() {
    std::unique_lock lk(m_);
    wait_written(lk);
}

void LineWriter::close() {
    std::unique_lock lk(m_);
    wait_written(lk);
    closed_ = true;
    written_.notify_all();
}

void LineWriter::run() {
    std::unique_lock lk(m_);
    for (;;) {
        if (pending_.empty()) {
            if (stop_) return;
            idle_ = true;
            wake_.wait(lk, [&] { return !pending_.empty() || stop_; });
            continue;
        }
        writing_.swap(pending_);
        busy_ = true;
        written_.notify_all(); // senders held back by a full buffer may go on
        lk.unlock();
        // A failure means the reader is gone: what is left cannot be delivered.
        (void)write_(fd_, writing_);
        writing_.clear();
        lk.lock();
        busy_ = false;
        if (pending_.empty()) written_.notify_all();
    }
}

void EventLines::emit(std::string_view event, const Json& payload) { emit_text(event, json::compact(payload)); }

void EventLines::emit_text(std::string_view event, std::string_view payload_json) {
    // No buffer kept per thread (a thread_local with a destructor frees
    // another thread's memory in the Windows build: docs/architecture.md).
    // The quoted name of a frequent event fits in the string itself.
    std::string name;
    json::append_quoted(name, event);
    out_.write_line({"{\"event\":", name, ",\"payload\":", payload_json, "}"});
}

} // namespace pb::app
