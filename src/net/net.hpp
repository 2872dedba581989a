#pragma once
// The one shared HTTP client (libcurl): HTTPS only, also on redirects, real
// certificate checks, the launcher's user agent. Every outside request goes
// through here.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace pb {
class Progress;
}

namespace pb::net {

inline constexpr const char* USER_AGENT = "Pebblehorn/1.0.1 (pebblehorn launcher)";
inline constexpr size_t MAX_TEXT_BODY = 64u << 20; // text and JSON bodies are capped
// The slowest a transfer may be: one that moves fewer than LOW_SPEED_BYTES a
// second on average over its last STALL_SECONDS of wall time fails ("the
// server sent less than {} bytes a second for {} seconds", or "the server sent
// nothing for {} seconds"), so neither a trickling server nor one that sends a
// burst now and then can hold a job for minutes. The count starts once the
// request is sent; the overall time limits stay as they are.
inline constexpr long LOW_SPEED_BYTES = 1024;
inline constexpr long STALL_SECONDS = 30;

// Test-only redirection, honoured by the command runner and tests, never by the
// shipped launcher: an extra trusted CA file (replacing the system roots) and
// libcurl CONNECT_TO entries ("HOST:PORT:ADDR:PORT", "::127.0.0.1:PORT").
struct TestRouting {
    std::string ca_file;
    std::vector<std::string> connect_to;
    long stall_seconds = 0;   // 0: the shipped STALL_SECONDS
    long low_speed_bytes = 0; // 0: the shipped LOW_SPEED_BYTES
};
void set_test_routing(TestRouting routing);
// Closes the connections kept for reuse by single requests (a test server's
// stop otherwise waits for them to time out).
void close_idle_connections();

struct MultipartField {
    std::string name;
    std::string data;
    std::string filename;     // empty: a plain field
    std::string content_type; // empty: libcurl's default
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers; // "Name: value"
    std::optional<std::string> body;  // sent as is (set Content-Type in headers)
    std::vector<MultipartField> multipart;
    std::optional<std::string> bearer; // Authorization: Bearer ...
    // Whole-request limit in milliseconds; 0 keeps the shared client's
    // (15 s to connect, 300 s in all).
    long timeout_ms = 0;
    // Also admits plain "http://" for this request (redirects stay HTTPS only).
    // Only for addresses the caller has checked itself (is_allowed_backend_url).
    bool allow_plain_http = false;
};

struct Response {
    long status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // lower-case names
    std::string header(std::string_view name) const;
};

// Sends a request with the shared client. Fails only when it cannot be sent or
// its body cannot be read (the client's error text); any status is returned.
Result<Response> send(const Request& req);

// "404 Not Found"; "599 <unknown status code>".
std::string status_text(long code);

// The first max_chars Unicode characters of text, never cutting one in two
// (an invalid byte counts as one character and reads as U+FFFD).
std::string excerpt(std::string_view text, size_t max_chars);

// GET; "GET {url}" over the client's error; "GET {url} failed: {status}";
// a body that cannot be read (cut, over MAX_TEXT_BODY) is the bare error.
Result<std::string> get_text(const std::string& url);
// GET and strict JSON; "GET {url} failed: {status} {first 300 chars}";
// "decoding {url}" over the parser's message.
Result<Json> get_json(const std::string& url);
Result<Value> get_json_value(const std::string& url);
// Runs a record reader on the body; its failure becomes "decoding {url}" over it.
template <class T, class F>
Result<T> get_json_as(const std::string& url, F reader) {
    PB_ASSIGN(auto v, get_json(url));
    auto r = reader(v);
    if (!r) return std::move(r).error().context("decoding " + url);
    return std::move(*r);
}

// ---- streamed bodies -------------------------------------------------------------

struct StreamRequest {
    std::string url;
    std::vector<std::string> headers; // "Name: value"
    bool allow_plain_http = false;    // as Request::allow_plain_http
    long connect_timeout_ms = 60000;
    // The limit of the whole transfer, body included; 0: none. The slowest
    // speed (LOW_SPEED_BYTES over STALL_SECONDS) holds either way.
    long timeout_ms = 0;
    // Called for every chunk of a 2xx body with the running total and the
    // Content-Length (absent when missing or not a decimal number). A failure
    // stops the transfer and becomes its error.
    std::function<Status(std::string_view chunk, uint64_t received, std::optional<uint64_t> length)> on_chunk;
};

struct StreamOutcome {
    long status = 0;            // the final answer's status (0 when none came)
    std::optional<Error> error; // transport failure or the callback's failure
};

// GET with the body handed over chunk by chunk. A status outside 200-299 is
// returned with its body dropped (on_chunk is not called).
StreamOutcome stream(const StreamRequest& req);

// application/x-www-form-urlencoded encoding of one value.
std::string form_encode(std::string_view s);

// ---- verified downloads ----------------------------------------------------------

struct DownloadJob {
    std::string url;
    // A plain string: an install holds thousands of jobs at once, and a
    // std::filesystem::path keeps each of its components as an object of its
    // own. Made into a path only where a file is opened. UTF-8 text (see
    // fs::path_from_utf8).
    std::string dest;
    std::optional<uint64_t> size;
    std::optional<std::string> sha1;
    std::optional<std::string> sha512;

    DownloadJob() = default;
    DownloadJob(std::string u, std::string d) : url(std::move(u)), dest(std::move(d)) {}
    DownloadJob(std::string u, const std::filesystem::path& d);
    // The destination as a path.
    std::filesystem::path dest_path() const;
    DownloadJob& with_sha1(std::optional<std::string> h);
    DownloadJob& with_sha512(std::optional<std::string> h);
};

// The process-wide download parallelism (1..64, initially 16).
uint32_t download_limit();
void set_download_limit(uint64_t n); // 0 becomes 1, above 64 becomes 64

// One download at a time per destination in this process: a download waits
// for another one writing the same ".part" file; a batch starts other jobs first.
// A batch fetches each destination once (the first job for it wins).
Status download(const DownloadJob& job);
bool file_ok(const DownloadJob& job, bool verify);
// file_ok with verification for bytes already read from the job's destination.
bool bytes_ok(const DownloadJob& job, std::string_view bytes);
Result<std::string> sha1_hex(const std::filesystem::path& p);
Result<std::string> sha512_hex(const std::filesystem::path& p);
Status download_all(Progress& reporter, const std::string& label, std::vector<DownloadJob> jobs, bool verify);
// download_all for files the caller has just found missing itself, fetched
// without a second look at the disk. The jobs are made one at a time as the
// batch starts them (make(i) for each i below count; again for a job that
// has to wait its turn), so a list of thousands of files is never held as
// jobs. Each destination is the caller's to name once.
Status download_missing(Progress& reporter, const std::string& label, size_t count,
                        const std::function<DownloadJob(size_t)>& make);
// Jobs that a batch learns of from one of its own files: once the job whose
// destination is `after` has arrived, `then` is called on the batch's thread
// and its jobs ({count, make} as for download_missing) join the batch while
// the rest of the list is still arriving. Its error ends the batch with that
// error once the transfers under way are done (a failed download reports first).
// `then` is told how many jobs of the batch have not finished yet.
struct FollowUp {
    using Jobs = Result<std::pair<size_t, std::function<DownloadJob(size_t)>>>;
    std::string after;
    std::function<Jobs(size_t unfinished)> then;
};
// download_all without verification, with a follow-up. `then` is not called
// when the job it waits for is not fetched (its file was there) or fails.
Status download_all_then(Progress& reporter, const std::string& label, std::vector<DownloadJob> jobs,
                         FollowUp follow);

// While one lives, the download batches run on the thread that made it keep
// their connections open for the next batch (one install's libraries, assets
// and runtime files share one pool). A pool made inside another one on the
// same thread leaves the outer one in charge.
class ConnectionPool {
public:
    ConnectionPool();
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

private:
    bool owner_ = false;
};

} // namespace pb::net
