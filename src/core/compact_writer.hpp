#pragma once
// Writes compact JSON text straight into a string, byte for byte what
// json::compact gives for the same values, without building a JSON tree first.
// For the large replies of the listing commands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pb::json {

class CompactWriter {
public:
    explicit CompactWriter(std::string& out) : out_(out) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // The name of the next member: a name of the code's own, written as it
    // stands (no character in it needs an escape).
    void key(std::string_view name);

    void value(std::string_view s);
    void value(const std::string& s) { value(std::string_view(s)); }
    void value(const char* s) { value(std::string_view(s)); }
    void value(bool b);
    void value(int64_t n);
    void value(uint64_t n);
    void value(uint32_t n) { value(static_cast<uint64_t>(n)); }
    void null();
    template <class T>
    void value(const std::optional<T>& v) {
        if (v) value(*v);
        else null();
    }
    void value(const std::vector<std::string>& list);
    template <class T>
    void member(std::string_view name, const T& v) {
        key(name);
        value(v);
    }

private:
    void open(char c);
    void close(char c);
    void separate();

    std::string& out_;
    bool first_ = true;    // no member or element written yet at this level
    bool after_key_ = false;
};

} // namespace pb::json
