#include "core/compact_writer.hpp"

#include <algorithm>
#include <charconv>

#include "core/json.hpp"

namespace pb::json {
namespace {

// Text the compact writer copies unchanged: printable ASCII without quote or backslash.
bool plain(std::string_view s) {
    bool odd = false; // no early exit: the loop vectorises, and most texts are plain
    for (unsigned char c : s) odd |= (c < 0x20) | (c >= 0x7f) | (c == '"') | (c == '\\');
    return !odd;
}

} // namespace

void CompactWriter::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_) out_ += ',';
    first_ = false;
}

void CompactWriter::open(char c) {
    separate();
    out_ += c;
    first_ = true;
}

void CompactWriter::close(char c) {
    out_ += c;
    first_ = false;
}

void CompactWriter::key(std::string_view name) {
    separate();
    size_t at = out_.size();
    out_.resize(at + name.size() + 3);
    char* p = out_.data() + at;
    *p++ = '"';
    p = std::copy(name.begin(), name.end(), p);
    *p++ = '"';
    *p = ':';
    after_key_ = true;
}

void CompactWriter::value(std::string_view s) {
    separate();
    if (plain(s)) {
        out_ += '"';
        out_ += s;
        out_ += '"';
    } else {
        // Escapes and the replacement of invalid UTF-8 exactly as json::compact does them.
        out_ += json::compact(Json(std::string(s)));
    }
}

void CompactWriter::value(bool b) {
    separate();
    out_ += b ? "true" : "false";
}

void CompactWriter::value(int64_t n) {
    separate();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, r.ptr);
}

void CompactWriter::value(uint64_t n) {
    separate();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, r.ptr);
}

void CompactWriter::null() {
    separate();
    out_ += "null";
}

void CompactWriter::value(const std::vector<std::string>& list) {
    begin_array();
    for (const auto& s : list) value(s);
    end_array();
}

} // namespace pb::json
