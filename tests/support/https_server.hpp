#pragma once
// A real HTTPS server on 127.0.0.1 for network tests and benchmarks.
//
// It presents a certificate for the real host names the launcher talks to,
// signed by a test certificate authority made once per process. Point the
// shared client at it with `pb::net::set_test_routing(server.routing())` (or
// the runner's `--ca server.ca_file() --connect-to ::127.0.0.1:PORT`): every
// host then reaches this server and production code keeps its real URLs.
//
//   pbtest::HttpsServer server;
//   server.serve("/v1/thing.json", R"({"a":1})", "application/json");
//   server.route("POST", "/token", [](const pbtest::HttpRequest& r) {
//       return pbtest::Reply::json(R"({"ok":true})");
//   });
//   server.fault("/v1/thing.json", pbtest::Fault::status(503).times(2));
//   pb::net::set_test_routing(server.routing());
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/net.hpp"

namespace pbtest {

// Every real host name the tests use; a test may add more through Options.
const std::vector<std::string>& default_test_hosts();

struct MultipartPart {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string content;
};

struct HttpRequest {
    std::string method;
    std::string host;   // the Host header as sent
    std::string target; // the raw request target, query included
    std::string path;   // the decoded path, no query
    std::vector<std::pair<std::string, std::string>> headers; // lower-case names
    std::string body;   // empty for multipart/form-data: see parts
    std::vector<MultipartPart> parts; // sorted by name
    int remote_port = 0; // the client's port: one per connection


    std::string header(const std::string& name) const; // "" when absent
    std::string query(const std::string& key) const;   // "" when absent
    const MultipartPart* part(const std::string& name) const; // null when absent
};

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/octet-stream";
    std::vector<std::pair<std::string, std::string>> headers;
    // When set, sent in place of body without copying it (large files).
    std::shared_ptr<const std::string> shared_body;

    static Reply text(std::string body, int status = 200);
    static Reply json(std::string body, int status = 200);
};

using Handler = std::function<Reply(const HttpRequest&)>;

// What a route does instead of (or to) its normal answer.
struct Fault {
    enum class Kind { None, Status, ShortBody, WrongBytes, Cut, Redirect, Delay, Trickle, Bursts, Paced };
    Kind kind = Kind::None;
    int code = 0;              // Status, Redirect; Trickle, Bursts, Paced: bytes per step
    std::string location;      // Redirect
    std::chrono::milliseconds delay{0}; // Delay: answer normally after a pause; Trickle, Bursts: the step; Paced: the period
    int remaining = -1;        // how many requests it still applies to; -1 = all
    std::vector<std::chrono::milliseconds> moments; // Paced: the steps' moments in each period

    static Fault status(int code);            // answers this status, body "fault"
    static Fault short_body();                // the normal body minus its last byte
    static Fault wrong_bytes();               // the normal body with its first byte changed
    static Fault cut();                       // half the body, then the connection is dropped
    static Fault redirect(std::string location, int code = 302);
    static Fault delay_by(std::chrono::milliseconds d);
    // The normal answer, its body sent `bytes` at a time, one step every `every`.
    static Fault trickle(int bytes, std::chrono::milliseconds every);
    // The same with the first `bytes` sent at once: a steady trickle from the
    // first moment, or bursts now and then with nothing in between.
    static Fault bursts(int bytes, std::chrono::milliseconds every);
    // The normal answer, its body sent `bytes` at each of `moments` of every
    // `period`, counted from the start of the answer (a late step does not
    // put off the next ones).
    static Fault paced(int bytes, std::vector<std::chrono::milliseconds> moments, std::chrono::milliseconds period);
    Fault times(int n) const; // applies to the next n requests only
};

class HttpsServer {
public:
    struct Options {
        std::vector<std::string> extra_hosts;
        size_t threads = 96; // at least as many as the client's connections
        // The bodies of requests to these paths (POST, PUT) are read at about
        // this many bytes a second, into a small receive buffer: an upload
        // to a slow server. Their multipart parts are not parsed.
        std::map<std::string, size_t> slow_reads;
        // Each new connection waits this long before its TLS handshake is
        // answered (a slow server or network at the connection's start).
        std::chrono::milliseconds handshake_delay{0};
        // How long an idle connection is kept for its next request. Short,
        // because stopping the server waits for idle connections; a test of
        // connection reuse asks for longer, so that a busy machine's pause
        // between two requests does not close the connection under it.
        std::chrono::seconds keep_alive{1};
    };

    HttpsServer();
    explicit HttpsServer(Options opts);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    int port() const { return port_; }
    // The PEM file of the test certificate authority (shared by the process).
    const std::filesystem::path& ca_file() const;
    // {ca_file, {"::127.0.0.1:PORT"}} for pb::net::set_test_routing.
    pb::net::TestRouting routing() const;
    // The runner's test options: --ca FILE --connect-to ::127.0.0.1:PORT.
    std::vector<std::string> runner_args() const;

    // Routes match the method and the decoded path exactly (no query).
    void route(const std::string& method, const std::string& path, Handler h);
    // GET path answers body.
    void serve(const std::string& path, std::string body,
               std::string content_type = "application/octet-stream");
    // A fault on every method of path (a route need not exist for Status and Redirect).
    void fault(const std::string& path, Fault f);
    void clear_fault(const std::string& path);

    // Every request received so far, in arrival order.
    std::vector<HttpRequest> requests() const;
    size_t count(const std::string& path) const; // requests for this path
    void clear_log();

    int in_flight() const { return in_flight_.load(); }
    int max_in_flight() const { return max_in_flight_.load(); }
    void reset_max_in_flight() { max_in_flight_.store(in_flight_.load()); }

private:
    struct Impl;
    void start(const Options& opts);
    std::optional<Fault> take_fault(const std::string& path);
    void read_slowly(const std::string& path, size_t bytes_per_second);
    Reply dispatch(const HttpRequest& req);

    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    mutable std::mutex m_;
    std::map<std::string, Handler> routes_; // "METHOD path"
    std::map<std::string, Fault> faults_;   // path
    std::vector<HttpRequest> log_;
    std::atomic<int> in_flight_{0};
    std::atomic<int> max_in_flight_{0};
    std::atomic<bool> stopping_{false}; // pauses of delayed and trickled answers end early
};

} // namespace pbtest
