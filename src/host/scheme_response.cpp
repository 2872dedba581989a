/*
 * Works out the answers of the app and asset schemes as SchemeResponse values: answer_app_request
 * looks the path up among the embedded files, answer_asset_request resolves the asset address,
 * opens the file and applies the Range header. The body is held in one of three forms, the
 * embedded span, bytes built here, or an open file, and body_bytes turns whichever is set into one
 * string, while header_block writes the headers.
 */
#include "host/scheme_response.hpp"

#include "host/asset_scope.hpp"
#include "host/byte_ranges.hpp"

namespace pb::host {
namespace {

// The headers already added, such as the policy or the allowed origin, are kept, so an error
// answer carries them too; the body stays empty.
SchemeResponse empty(int status, std::string reason, SchemeResponse r) {
    r.status = status;
    r.reason = std::move(reason);
    r.content_type = "text/plain";
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return r;
}

// Appends the inclusive range, {10,19} giving 10 bytes, looping over short reads; at end of file
// or a failed read it stops and trims `out` to what was read.
void read_into(const fs::Fd& fd, const ByteRange& r, std::string& out) {
    size_t at = out.size(), n = r.last - r.first + 1;
    out.resize(at + n);
    size_t got = 0;
    while (got < n) {
        auto k = fs::read_at(fd, r.first + got, out.data() + at + got, n - got);
        if (!k || *k == 0) break;
        got += *k;
    }
    out.resize(at + got);
}

// The path of an app-scheme address: what follows the origin, without the
// query and fragment; "/" is the start page.
std::string app_path(std::string_view uri) {
    uri.remove_prefix(kAppOrigin.size());
    uri = uri.substr(0, uri.find_first_of("?#"));
    if (uri.empty() || uri == "/") return "/index.html";
    return std::string(uri);
}

} // namespace

// A linear search by exact, case-sensitive name: the first match, or null when none.
const std::string* SchemeResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return &v;
    return nullptr;
}

SchemeResponse answer_app_request(const AppConfig& config, std::string_view uri) {
    SchemeResponse r;
    // Added before the lookup so a 404 carries the policy as well.
    r.headers.emplace_back("Content-Security-Policy", config.csp);
    if (!is_app_uri(uri)) return empty(404, "Not Found", std::move(r));
    auto it = config.files.find(app_path(uri));
    if (it == config.files.end()) return empty(404, "Not Found", std::move(r));
    r.content_type = content_type_for(std::string(it->first));
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    r.embedded = {it->second->data, it->second->size};
    r.size = it->second->size;
    return r;
}

SchemeResponse answer_asset_request(std::string_view uri, std::string_view range) {
    SchemeResponse r;
    r.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
    r.headers.emplace_back("Content-Security-Policy", "default-src 'none'; sandbox");
    auto path = resolve_asset_url(uri);
    if (!path) return empty(404, "Not Found", std::move(r));
    // The file is opened without following a link swapped in since the path
    // was resolved, and without blocking on a FIFO; only a regular file is served.
    fs::Info info;
    auto fd = fs::open_regular(*path, fs::Follow::No, &info);
    if (!fd) return empty(404, "Not Found", std::move(r));
    r.headers.emplace_back("Accept-Ranges", "bytes");
    auto ranges = parse_ranges(range, info.size);
    if (!ranges) {
        r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(info.size));
        return empty(416, "Range Not Satisfiable", std::move(r));
    }
    const std::string type(content_type_for(*path));
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (!*ranges) {
        r.content_type = type;
        // A whole-file answer keeps the open file; its bytes are read only by body_bytes.
        r.file = std::move(*fd);
        r.size = info.size;
        return r;
    }
    // One range: 206 with its Content-Range. Several: one multipart/byteranges body.
    const auto& list = **ranges;
    r.status = 206;
    r.reason = "Partial Content";
    if (list.size() == 1) {
        read_into(*fd, list.front(), r.bytes);
        r.content_type = type;
        r.headers.emplace_back("Content-Range", content_range(list.front(), info.size));
    } else {
        for (const auto& one : list) {
            r.bytes += part_head(kByteRangesBoundary, type, one, info.size);
            read_into(*fd, one, r.bytes);
            r.bytes += "\r\n";
        }
        r.bytes += closing_line(kByteRangesBoundary);
        r.content_type = "multipart/byteranges; boundary=" + std::string(kByteRangesBoundary);
    }
    r.size = r.bytes.size();
    return r;
}

std::string header_block(const SchemeResponse& r) {
    std::string out = "Content-Type: " + r.content_type + "\r\n";
    for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
    return out;
}

Result<std::string> body_bytes(SchemeResponse& r) {
    if (r.file) {
        std::string out;
        // An empty file still asks for the one-byte range {0,0}, so the result is cleared; a file
        // that yields fewer bytes than its size at opening is an error.
        read_into(*r.file, {0, r.size ? r.size - 1 : 0}, out);
        if (r.size == 0) out.clear();
        // The descriptor is dropped once the file has been read.
        r.file.reset();
        if (out.size() != r.size) return Error("the file changed while it was read");
        return out;
    }
    if (!r.embedded.empty()) return std::string(reinterpret_cast<const char*>(r.embedded.data()), r.embedded.size());
    return r.bytes;
}

} // namespace pb::host
