/*
 * Decodes standard Base64 four characters at a time through a 24-bit accumulator, accepting one or
 * two '=' only at the end of the last group. A length that is not a multiple of four, or any other
 * character, gives nothing; empty text gives an empty string.
 */
#include "core/base64.hpp"

#include <cstdint>

namespace pb {

std::optional<std::string> base64_decode(std::string_view text) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        uint32_t acc = 0;
        for (size_t k = 0; k < 4; ++k) {
            char c = text[i + k];
            // Each '=' shifts in zero bits and lowers the output. For example, "QQ==" gives pad 2
            // and the single byte 65 ('A').
            if (c == '=' && last && k >= 2 && (k == 3 || text[i + 3] == '=')) {
                ++pad;
                acc <<= 6;
                continue;
            }
            int v = val(c);
            if (v < 0 || pad) return std::nullopt;
            acc = (acc << 6) | uint32_t(v);
        }
        out += char((acc >> 16) & 0xFF);
        if (pad < 2) out += char((acc >> 8) & 0xFF);
        if (pad < 1) out += char(acc & 0xFF);
    }
    return out;
}

} // namespace pb
