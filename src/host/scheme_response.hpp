#pragma once
// What the two URI schemes of the page answer, worked out once for both
// toolkits: the app scheme serves the embedded front end with the content
// security policy, the asset scheme serves regular files inside the asset
// scope (host/asset_scope.hpp) with byte ranges. Each toolkit only turns a
// SchemeResponse into its own response object.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fs.hpp"
#include "host/config.hpp"

namespace pb::host {

struct SchemeResponse {
    int status = 200;
    std::string reason = "OK";
    std::string content_type;
    // Every header but Content-Type, in order.
    std::vector<std::pair<std::string, std::string>> headers;
    // The body: bytes of the embedded front end, or bytes made for this
    // answer (byte ranges), or a whole regular file, still to be read.
    std::span<const unsigned char> embedded;
    std::string bytes;
    std::optional<fs::Fd> file;
    uint64_t size = 0; // of the body, whichever it is

    const std::string* header(std::string_view name) const;
};

// A request of the app scheme (`uri` whole, "pebblehorn://app/...").
SchemeResponse answer_app_request(const AppConfig& config, std::string_view uri);

// A request of the asset scheme: `range` is the request's Range header
// ("" when it has none).
SchemeResponse answer_asset_request(std::string_view uri, std::string_view range);

// The boundary of a multipart/byteranges body.
inline constexpr std::string_view kByteRangesBoundary = "pebblehorn-byteranges-5d1f3a";

// The headers as one block, "Name: value\r\n" each, Content-Type first.
std::string header_block(const SchemeResponse& r);

// The whole body as bytes (reads the file of a whole-file answer).
Result<std::string> body_bytes(SchemeResponse& r);

} // namespace pb::host
