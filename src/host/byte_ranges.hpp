#pragma once
// HTTP byte ranges for the asset scheme: "Range: bytes=0-99,200-" on a file of a
// known size, answered with one partial body or a multipart/byteranges body.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace pb::host {

struct ByteRange {
    uint64_t first = 0, last = 0; // inclusive
};

// nullopt: send the whole file (no Range header, another unit, a malformed
// range, more than 16 ranges, or ranges that add up to more than the file).
// An error: no range can be satisfied (416). Unsatisfiable ranges among good
// ones are dropped.
Result<std::optional<std::vector<ByteRange>>> parse_ranges(std::string_view header, uint64_t size);

// "bytes 0-99/1000"
std::string content_range(const ByteRange& r, uint64_t size);

// The head of one part of a multipart/byteranges body (boundary line, headers,
// blank line), and the closing line.
std::string part_head(std::string_view boundary, std::string_view type, const ByteRange& r, uint64_t size);
std::string closing_line(std::string_view boundary);

} // namespace pb::host
