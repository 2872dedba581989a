#include "support/https_server.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string_view>
#include <thread>
#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace pbtest {
namespace {

// ---- test certificates -------------------------------------------------------

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Every certificate set-up error throws, so a test stops at once instead of running with a
// half-built certificate.
[[noreturn]] void ssl_fail(const char* what) { throw std::runtime_error(std::string("test certificates: ") + what); }

KeyPtr make_key() {
    // EVP_EC_gen makes a fresh elliptic-curve key on P-256; the authority and every server each
    // get their own.
    EVP_PKEY* k = EVP_EC_gen("P-256");
    if (!k) ssl_fail("key");
    return KeyPtr(k, EVP_PKEY_free);
}

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer is set so that extensions which read it, such as authorityKeyIdentifier "keyid",
    // can find its subject key identifier; the authority passes itself as both issuer and subject.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) ssl_fail("extension");
    // X509_add_ext stores its own copy, so the local extension is freed right after; -1 appends it
    // at the end.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

CertPtr new_cert(EVP_PKEY* key, const std::string& cn) {
    CertPtr c(X509_new(), X509_free);
    // Version value 2 means X.509 v3, which the extensions added later require.
    X509_set_version(c.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 128-bit random serial positive when it is read as a DER
    // integer.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c.get()));
    BN_free(bn);
    // Valid from one day back to a year ahead, so a small clock difference between machines still
    // accepts it.
    X509_gmtime_adj(X509_getm_notBefore(c.get()), -86400);
    X509_gmtime_adj(X509_getm_notAfter(c.get()), 86400L * 365);
    X509_set_pubkey(c.get(), key);
    X509_NAME* name = X509_get_subject_name(c.get());
    // Only the subject is set here; the issuer name, the extensions and the signature are added by
    // make_ca or make_leaf.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
    return c;
}

// key signs every leaf certificate; file is the PEM path that clients are given as their trust
// root.
struct TestCa {
    KeyPtr key{nullptr, EVP_PKEY_free};
    CertPtr cert{nullptr, X509_free};
    std::filesystem::path file;
};

// Set once by make_ca and deleted with its contents by remove_ca_dir at process exit.
std::filesystem::path ca_dir;

void remove_ca_dir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal at exit from throwing.
    std::filesystem::remove_all(ca_dir, ec);
}

void write_pem(const std::filesystem::path& p, X509* cert) {
#ifdef _WIN32
    FILE* f = ::_wfopen(p.c_str(), L"wb");
#else
    FILE* f = std::fopen(p.c_str(), "wb");
#endif
    // Throws when the file cannot be opened or written; on Windows the wide-character path is
    // passed unchanged.
    if (!f || !PEM_write_X509(f, cert)) ssl_fail("writing the CA file");
    std::fclose(f);
}

TestCa make_ca() {
    TestCa ca;
    ca.key = make_key();
    ca.cert = new_cert(ca.key.get(), "Pebblehorn Test CA");
    // Self-signed: the issuer name is its own subject, and it is signed with its own key below.
    X509_set_issuer_name(ca.cert.get(), X509_get_subject_name(ca.cert.get()));
    // CA:TRUE and keyCertSign let clients accept it as the issuer of the leaf certificates.
    add_ext(ca.cert.get(), ca.cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_ext(ca.cert.get(), ca.cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(ca.cert.get(), ca.cert.get(), NID_subject_key_identifier, "hash");
    if (!X509_sign(ca.cert.get(), ca.key.get(), EVP_sha256())) ssl_fail("signing the CA");
#ifdef _WIN32
    std::random_device rd;
    std::error_code ec;
    // create_directory returns false with no error when the name already exists, so the loop draws
    // a new random name; it stops on success or on a real error.
    do ca_dir = std::filesystem::temp_directory_path() / ("pbtest-ca-" + std::to_string(rd()));
    while (!std::filesystem::create_directory(ca_dir, ec) && !ec);
    if (ec) ssl_fail("CA folder");
#else
    char tmpl[] = "/tmp/pbtest-ca-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so tmpl holds the created folder's name afterwards.
    if (!::mkdtemp(tmpl)) ssl_fail("CA folder");
    ca_dir = tmpl;
#endif
    // Registered only once, because make_ca runs a single time through the static in test_ca.
    std::atexit(remove_ca_dir);
    ca.file = ca_dir / "ca.pem";
    write_pem(ca.file, ca.cert.get());
    return ca;
}

// The process-wide authority, made on first use.
const TestCa& test_ca() {
    // A function-local static is initialised once and thread-safely on the first call; a process
    // that never starts a server creates no folder, and if make_ca throws, the next call tries
    // again.
    static const TestCa ca = make_ca();
    return ca;
}

std::string san_list(const std::vector<std::string>& hosts) {
    std::string s = "IP:127.0.0.1,DNS:localhost";
    for (const auto& h : hosts) s += ",DNS:" + h;
    return s;
}

CertPtr make_leaf(EVP_PKEY* key, const std::vector<std::string>& hosts) {
    const TestCa& ca = test_ca();
    CertPtr c = new_cert(key, "Pebblehorn test server");
    // The authority is named as issuer and its key signs the certificate, so a client that trusts
    // ca.pem accepts it for every listed name.
    X509_set_issuer_name(c.get(), X509_get_subject_name(ca.cert.get()));
    add_ext(c.get(), ca.cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_ext(c.get(), ca.cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(c.get(), ca.cert.get(), NID_ext_key_usage, "serverAuth");
    add_ext(c.get(), ca.cert.get(), NID_subject_alt_name, san_list(hosts));
    // "keyid" copies the authority's subject key identifier, found through the issuer passed into
    // add_ext's context.
    add_ext(c.get(), ca.cert.get(), NID_authority_key_identifier, "keyid");
    if (!X509_sign(c.get(), ca.key.get(), EVP_sha256())) ssl_fail("signing the leaf");
    return c;
}

// ---- requests and replies ------------------------------------------------------

std::string lower(std::string s) {
    // The cast to unsigned char comes first because tolower is undefined for negative char values.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// '+' becomes a space and %XX becomes its byte; a '%' not followed by two hex digits is kept as it
// is, e.g. "a+b%41%zz" gives "a bA%zz".
std::string percent_decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            // Together with the loop's ++i, this skips both hex digits.
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Header names are lower-cased here so that HttpRequest::header can match them without regard to
// case; multipart files become parts in the order r.files yields them.
HttpRequest convert(const httplib::Request& r) {
    HttpRequest out;
    out.method = r.method;
    // Empty when the client sent no Host header.
    out.host = r.get_header_value("Host");
    out.target = r.target;
    out.path = r.path;
    out.remote_port = r.remote_port;
    for (const auto& [k, v] : r.headers) out.headers.emplace_back(lower(k), v);
    out.body = r.body;
    for (const auto& [name, f] : r.files) out.parts.push_back({f.name, f.filename, f.content_type, f.content});
    return out;
}

// Sends half of body under a Content-Length for all of it, then drops the connection.
void cut_reply(httplib::Response& res, const std::string& body, const std::string& type) {
    // Held by shared_ptr because the provider lambda outlives this call and must keep the body
    // alive.
    auto data = std::make_shared<std::string>(body);
    // The declared length is the full size, but the provider writes only the first half and then
    // returns false, which aborts the reply; e.g. a 10-byte body sends 5 bytes under
    // Content-Length 10.
    res.set_content_provider(data->size(), type, [data](size_t offset, size_t, httplib::DataSink& sink) {
        size_t half = data->size() / 2;
        if (offset < half) {
            sink.write(data->data() + offset, half - offset);
            return true;
        }
        return false;
    });
}

// A fault's pause, cut short when the server stops (a client that gave up
// long ago would otherwise hold the stop for the rest of it).
void pause(std::chrono::milliseconds d, const std::atomic<bool>& stopping) {
    // Sleeps in slices of at most 50 ms and checks stopping between them, so a stop is seen within
    // about 50 ms; a zero or negative d returns at once.
    const auto until = std::chrono::steady_clock::now() + d;
    while (!stopping.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(50), until - std::chrono::steady_clock::now()));
}

// Sends body a few bytes at a time until the client goes away, the first
// step after a pause or at once.
void trickle_reply(httplib::Response& res, const std::string& body, const std::string& type, size_t step,
                   std::chrono::milliseconds every, bool first_at_once, const std::atomic<bool>& stopping) {
    auto data = std::make_shared<std::string>(body);
    // Each call first waits `every` (except the first call when first_at_once), then writes at
    // most step bytes from offset; e.g. a 10-byte body with step 4 goes out as 4, 4 and 2. A
    // failed write ends the reply.
    res.set_content_provider(data->size(), type,
                             [data, step, every, first_at_once, &stopping](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0 || !first_at_once) pause(every, stopping);
                                 if (stopping.load()) return false;
                                 return sink.write(data->data() + offset, std::min(step, data->size() - offset));
                             });
}

// Sends body `step` bytes at each moment of every period, on a schedule
// counted from the first step's call.
void paced_reply(httplib::Response& res, const std::string& body, const std::string& type, size_t step,
                 std::vector<std::chrono::milliseconds> moments, std::chrono::milliseconds period,
                 const std::atomic<bool>& stopping) {
    auto data = std::make_shared<std::string>(body);
    // Set on the first provider call and shared by all later calls, so every step's due time
    // counts from that one moment.
    auto start = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    res.set_content_provider(data->size(), type,
                             [data, step, moments, period, start, &stopping](size_t offset, size_t, httplib::DataSink& sink) {
                                 const auto now = std::chrono::steady_clock::now();
                                 if (!*start) *start = now;
                                 const size_t i = offset / step;
                                 // Step i is due at start + (i / moments.size()) periods +
                                 // moments[i % moments.size()]; e.g. with moments {0, 300 ms}, a 1
                                 // s period and step 100, offset 300 is step 3, due at start + 1.3
                                 // s. A late step gets a negative pause and goes out at once.
                                 const auto at = **start + period * static_cast<long>(i / moments.size()) +
                                                 moments[i % moments.size()];
                                 pause(std::chrono::duration_cast<std::chrono::milliseconds>(at - now), stopping);
                                 if (stopping.load()) return false;
                                 return sink.write(data->data() + offset, std::min(step, data->size() - offset));
                             });
}

void shared_reply(httplib::Response& res, std::shared_ptr<const std::string> data, const std::string& type) {
    // A streamed reply of no bytes would ask the provider for more for ever.
    if (data->empty()) return res.set_content(std::string(), type);
    res.set_content_provider(data->size(), type, [data](size_t offset, size_t length, httplib::DataSink& sink) {
        // Sends at most 256 KiB per call straight from the shared string, so a large body is not
        // copied into the response.
        sink.write(data->data() + offset, std::min<size_t>(length, 256 * 1024));
        return true;
    });
}

// Debian's cpp-httplib listens with a backlog of 5: sixteen connections opened
// at once overflow it, and each dropped SYN is sent again only a second later.
struct WideBacklogServer : httplib::SSLServer {
    using httplib::SSLServer::SSLServer;
    // A second listen on the bound socket only changes its backlog to 1024; it must run after
    // bind_to_any_port has set svr_sock_ and before connections are accepted.
    void widen_backlog() { ::listen(svr_sock_, 1024); }
};

} // namespace

const std::vector<std::string>& default_test_hosts() {
    // Built once; start copies this list, appends Options::extra_hosts, and puts every name into
    // the leaf's subjectAltName, including one wildcard entry.
    static const std::vector<std::string> hosts = {
        "piston-meta.mojang.com", "piston-data.mojang.com", "launchermeta.mojang.com", "launcher.mojang.com",
        "libraries.minecraft.net", "resources.download.minecraft.net", "textures.minecraft.net",
        "meta.fabricmc.net", "maven.fabricmc.net", "meta.quiltmc.org", "maven.quiltmc.org",
        "maven.minecraftforge.net", "files.minecraftforge.net", "maven.neoforged.net",
        "api.modrinth.com", "cdn.modrinth.com", "login.microsoftonline.com", "login.live.com",
        "user.auth.xboxlive.com", "xsts.auth.xboxlive.com", "api.minecraftservices.com",
        "sessionserver.mojang.com", "api.mojang.com", "launchercontent.mojang.com",
        "github.com", "api.github.com", "objects.githubusercontent.com",
        "example.test", "a.example.test", "b.example.test", "api.example.test", "cdn.example.test",
        "files.example.test", "backend.example.test", "*.example.test"};
    return hosts;
}

// Compares the lower-cased name with the stored lower-case names; for a repeated header the first
// value wins, and an absent header looks the same as one sent empty.
std::string HttpRequest::header(const std::string& name) const {
    auto n = lower(name);
    for (const auto& [k, v] : headers)
        if (k == n) return v;
    return "";
}

// Returns the first part with that name; the pointer points into parts and is valid only while
// this request is unchanged.
const MultipartPart* HttpRequest::part(const std::string& name) const {
    for (const auto& p : parts)
        if (p.name == name) return &p;
    return nullptr;
}

// Takes the text after the first '?', splits it on '&' and compares each item's text before '='
// with key exactly; the first match is percent-decoded. E.g. "/p?a=1&b=x%20y&c" gives "x y" for b,
// "" for c (no '=') and "" for a missing d.
std::string HttpRequest::query(const std::string& key) const {
    auto q = target.find('?');
    if (q == std::string::npos) return "";
    std::string rest = target.substr(q + 1);
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t amp = rest.find('&', pos);
        std::string item = rest.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        auto eq = item.find('=');
        if (item.substr(0, eq) == key)
            return eq == std::string::npos ? "" : percent_decode(item.substr(eq + 1));
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return "";
}

// Neither factory sets extra headers or shared_body, so answer sends the body string as given.
Reply Reply::text(std::string body, int status) { return Reply{status, std::move(body), "text/plain", {}}; }
Reply Reply::json(std::string body, int status) { return Reply{status, std::move(body), "application/json", {}}; }

// remaining stays -1, so each fault holds for every request until times() limits it or clear_fault
// removes it.
Fault Fault::status(int code) { return Fault{Kind::Status, code, "", {}, -1}; }
Fault Fault::short_body() { return Fault{Kind::ShortBody, 0, "", {}, -1}; }
Fault Fault::wrong_bytes() { return Fault{Kind::WrongBytes, 0, "", {}, -1}; }
Fault Fault::cut() { return Fault{Kind::Cut, 0, "", {}, -1}; }
Fault Fault::redirect(std::string location, int code) { return Fault{Kind::Redirect, code, std::move(location), {}, -1}; }
Fault Fault::delay_by(std::chrono::milliseconds d) { return Fault{Kind::Delay, 0, "", d, -1}; }
Fault Fault::trickle(int bytes, std::chrono::milliseconds every) { return Fault{Kind::Trickle, bytes, "", every, -1}; }
Fault Fault::bursts(int bytes, std::chrono::milliseconds every) { return Fault{Kind::Bursts, bytes, "", every, -1}; }
Fault Fault::paced(int bytes, std::vector<std::chrono::milliseconds> moments, std::chrono::milliseconds period) {
    // The period is stored in delay, and moments is filled in after the aggregate is built.
    Fault f{Kind::Paced, bytes, "", period, -1};
    f.moments = std::move(moments);
    return f;
}
// Returns a changed copy. take_fault erases the stored fault once the count reaches zero, and an n
// of 0 or below never counts down, so it holds for every request.
Fault Fault::times(int n) const {
    Fault f = *this;
    f.remaining = n;
    return f;
}

// A thread pool whose every task (a new connection, its handshake first)
// starts after a pause.
class DelayingPool : public httplib::TaskQueue {
public:
    DelayingPool(size_t threads, std::chrono::milliseconds delay, const std::atomic<bool>& stopping)
        : pool_(threads), delay_(delay), stopping_(stopping) {}
    void enqueue(std::function<void()> fn) override {
        // The pause runs on the worker thread, so a delayed connection takes up one of the pool's
        // threads for the whole wait.
        pool_.enqueue([this, fn = std::move(fn)] {
            pause(delay_, stopping_);
            fn();
        });
    }
    void shutdown() override { pool_.shutdown(); }

private:
    httplib::ThreadPool pool_;
    std::chrono::milliseconds delay_;
    // A reference to the server's flag, so the pool must not outlive the HttpsServer that made it.
    const std::atomic<bool>& stopping_;
};

// Holds the key and leaf certificate the SSLServer was built from, and the thread that runs its
// accept loop.
struct HttpsServer::Impl {
    KeyPtr key{nullptr, EVP_PKEY_free};
    CertPtr cert{nullptr, X509_free};
    std::unique_ptr<httplib::SSLServer> svr;
    std::thread thread;

    static void handle(HttpsServer& s, HttpRequest r, httplib::Response& res);
    static void answer(const Reply& r, const std::optional<Fault>& f, httplib::Response& res,
                       const std::atomic<bool>& stopping);
};

// Counts the request as in flight while its answer is built.
void HttpsServer::Impl::handle(HttpsServer& s, HttpRequest r, httplib::Response& res) {
    int now = ++s.in_flight_;
    // Lock-free maximum: a failed compare-exchange reloads seen, and the loop ends once the
    // recorded peak is at least now, whether this thread or another set it.
    int seen = s.max_in_flight_.load();
    while (now > seen && !s.max_in_flight_.compare_exchange_weak(seen, now)) {
    }
    // The fault is taken before the pause, so a counted fault is used up even while its request is
    // still waiting.
    auto f = s.take_fault(r.path);
    // Delay only pauses; the request then goes on to dispatch and is answered normally.
    if (f && f->kind == Fault::Kind::Delay) pause(f->delay, s.stopping_);
    // Status and Redirect answer without dispatch, so no route is needed; they log the request
    // themselves, as dispatch would.
    if (f && f->kind == Fault::Kind::Status) {
        std::lock_guard g(s.m_);
        s.log_.push_back(r);
        answer(Reply::text("fault", f->code), std::nullopt, res, s.stopping_);
    } else if (f && f->kind == Fault::Kind::Redirect) {
        std::lock_guard g(s.m_);
        s.log_.push_back(r);
        Reply red{f->code, "", "text/plain", {{"Location", f->location}}};
        answer(red, std::nullopt, res, s.stopping_);
    } else {
        // All other faults change the route's own reply inside answer.
        answer(s.dispatch(r), f, res, s.stopping_);
    }
    // The count drops when the handler returns; bodies sent through a content provider go out
    // afterwards and are not counted.
    --s.in_flight_;
}

void HttpsServer::Impl::answer(const Reply& r, const std::optional<Fault>& f, httplib::Response& res,
                               const std::atomic<bool>& stopping) {
    res.status = r.status;
    for (const auto& [k, v] : r.headers) res.set_header(k, v);
    auto kind = f ? f->kind : Fault::Kind::None;
    // A shared body is streamed without a copy only with no fault or with Delay; any other fault
    // copies it into body so it can be changed below.
    if (r.shared_body && (kind == Fault::Kind::None || kind == Fault::Kind::Delay)) return shared_reply(res, r.shared_body, r.content_type);
    std::string body = r.shared_body ? *r.shared_body : r.body;
    if (kind == Fault::Kind::Cut) return cut_reply(res, body, r.content_type);
    // An empty body skips Trickle, Bursts and Paced and gets a plain empty answer, for the reason
    // given at shared_reply.
    if ((kind == Fault::Kind::Trickle || kind == Fault::Kind::Bursts) && !body.empty())
        return trickle_reply(res, body, r.content_type, static_cast<size_t>(f->code), f->delay, kind == Fault::Kind::Bursts,
                            stopping);
    // Paced also needs at least one moment, because step times are indexed modulo moments.size().
    if (kind == Fault::Kind::Paced && !body.empty() && !f->moments.empty())
        return paced_reply(res, body, r.content_type, static_cast<size_t>(f->code), f->moments, f->delay, stopping);
    // set_content takes the length from the shortened body, so the reply is well-formed but one
    // byte short.
    if (kind == Fault::Kind::ShortBody && !body.empty()) body.pop_back();
    // XOR with a nonzero constant always changes the first byte and keeps the length.
    if (kind == Fault::Kind::WrongBytes && !body.empty()) body[0] = static_cast<char>(body[0] ^ 0x5a);
    res.set_content(body, r.content_type);
}

HttpsServer::HttpsServer() : HttpsServer(Options{}) {}

HttpsServer::HttpsServer(Options opts) : impl_(std::make_unique<Impl>()) { start(opts); }

// close_idle_connections runs first; stopping_ is then set so that pauses and slow reads return
// early, stop() ends listen_after_bind, and the join waits for the server thread.
HttpsServer::~HttpsServer() {
    pb::net::close_idle_connections();
    stopping_.store(true);
    impl_->svr->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

// Every server returns the same process-wide file.
const std::filesystem::path& HttpsServer::ca_file() const { return test_ca().file; }

pb::net::TestRouting HttpsServer::routing() const {
    return pb::net::TestRouting{ca_file().string(), {"::127.0.0.1:" + std::to_string(port_)}};
}

std::vector<std::string> HttpsServer::runner_args() const {
    return {"--ca", ca_file().string(), "--connect-to", "::127.0.0.1:" + std::to_string(port_)};
}

void HttpsServer::start(const Options& opts) {
    // A copy, so the extra hosts go only into this server's certificate.
    auto hosts = default_test_hosts();
    hosts.insert(hosts.end(), opts.extra_hosts.begin(), opts.extra_hosts.end());
    impl_->key = make_key();
    impl_->cert = make_leaf(impl_->key.get(), hosts);
    // The SSLServer uses the key and certificate that Impl keeps alive for the server's whole
    // life.
    impl_->svr = std::make_unique<WideBacklogServer>(impl_->cert.get(), impl_->key.get());
    auto& svr = *impl_->svr;
    if (!svr.is_valid()) throw std::runtime_error("test HTTPS server: invalid TLS set-up");
    size_t threads = opts.threads;
    if (opts.handshake_delay.count() > 0) {
        // A connection is handed to a worker before its handshake: the
        // worker waits first.
        auto delay = opts.handshake_delay;
        // Captures this so the pool reads this server's stopping_.
        svr.new_task_queue = [threads, delay, this] { return new DelayingPool(threads, delay, stopping_); };
    } else {
        // Each connection kept alive occupies one of these workers while it stays open.
        svr.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    }
    svr.set_tcp_nodelay(true);
    // A client is not given up for being slow, only for going silent for
    // longer than the client itself would wait (15 s to connect, 30 s below
    // its slowest speed). cpp-httplib's own 5 s for the TLS handshake and for
    // each read or write are too short on a busy machine: under Wine at a load
    // of 45, connections a batch of downloads opened together waited longer
    // than that for their handshake, were closed, and the client's next send
    // on them was reset.
    svr.set_read_timeout(std::chrono::seconds(60));
    svr.set_write_timeout(std::chrono::seconds(60));
    // A very high request limit means a connection is closed by its keep-alive time, not by how
    // many requests it carried.
    svr.set_keep_alive_max_count(100000);
    svr.set_keep_alive_timeout(opts.keep_alive.count());
    // Request bodies up to 256 MiB are accepted.
    svr.set_payload_max_length(256u << 20);
    if (!opts.slow_reads.empty()) {
        // Accepted connections take the listener's receive buffer: a small
        // one, so what the client has sent waits in its own buffers.
        svr.set_socket_options([](socket_t sock) {
            // Keeps cpp-httplib's default options and only adds the small buffer; it applies to
            // every connection of this server, not only to the slow paths.
            httplib::default_socket_options(sock);
            int size = 16 * 1024;
            ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
        });
    }
    for (const auto& [path, rate] : opts.slow_reads) read_slowly(path, rate);
    // One handler for every method converts the request and passes it to Impl::handle.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { Impl::handle(*this, convert(req), res); };
    // ".*" matches every path, so the real routing is dispatch's exact "METHOD path" lookup.
    for (const char* m : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
        std::string method = m;
        if (method == "GET") svr.Get(".*", handler);
        if (method == "POST") svr.Post(".*", handler);
        if (method == "PUT") svr.Put(".*", handler);
        if (method == "DELETE") svr.Delete(".*", handler);
        if (method == "PATCH") svr.Patch(".*", handler);
        if (method == "OPTIONS") svr.Options(".*", handler);
    }
    // Binds an ephemeral port on loopback only; a result of 0 or below means the bind failed.
    port_ = svr.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test HTTPS server: cannot bind 127.0.0.1");
    static_cast<WideBacklogServer&>(svr).widen_backlog();
    // svr is owned by impl_, which lives until the destructor has joined this thread.
    impl_->thread = std::thread([&svr] { svr.listen_after_bind(); });
    // stop() before the listener runs would be lost and the join would hang.
    while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Content readers are asked before any body is read, so this path's
// handler reads the body itself, step by step.
void HttpsServer::read_slowly(const std::string& path, size_t bytes_per_second) {
    // Escapes regex metacharacters so the path matches literally, e.g. "/up.bin" becomes
    // "/up\.bin".
    std::string pattern;
    for (char c : path) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    auto reader = [this, bytes_per_second](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& content) {
        HttpRequest r = convert(req);
        const auto start = std::chrono::steady_clock::now();
        content([&](const char* data, size_t len) {
            r.body.append(data, len);
            // Each chunk is held until the bytes received so far are due at the given rate; e.g.
            // 8192 bytes at 4096 bytes a second are due 2 s after start.
            const auto due = start + std::chrono::microseconds(r.body.size() * 1'000'000 / bytes_per_second);
            pause(std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now()), stopping_);
            // Returning false once stopping is set ends the read, so the destructor does not wait
            // for the rest of the upload.
            return !stopping_.load();
        });
        // The body is gathered here as raw bytes, so parts stays empty for these paths.
        Impl::handle(*this, std::move(r), res);
    };
    impl_->svr->Post(pattern, reader);
    impl_->svr->Put(pattern, reader);
}

void HttpsServer::route(const std::string& method, const std::string& path, Handler h) {
    std::lock_guard g(m_);
    // A second route for the same method and path replaces the first.
    routes_[method + " " + path] = std::move(h);
}

void HttpsServer::serve(const std::string& path, std::string body, std::string content_type) {
    // Shared once, so every GET sends the same string through shared_body without a copy per
    // request.
    auto data = std::make_shared<const std::string>(std::move(body));
    route("GET", path, [data, content_type](const HttpRequest&) { return Reply{200, "", content_type, {}, data}; });
}

void HttpsServer::fault(const std::string& path, Fault f) {
    std::lock_guard g(m_);
    // One fault per path: a new fault replaces the old one whatever its remaining count, and it
    // applies to every method.
    faults_[path] = std::move(f);
}

void HttpsServer::clear_fault(const std::string& path) {
    std::lock_guard g(m_);
    faults_.erase(path);
}

std::vector<HttpRequest> HttpsServer::requests() const {
    std::lock_guard g(m_);
    // Returns a copy taken under the lock, so the caller can read it while requests keep arriving.
    return log_;
}

size_t HttpsServer::count(const std::string& path) const {
    std::lock_guard g(m_);
    size_t n = 0;
    // Compares the decoded path exactly, so the query is not part of the match.
    for (const auto& r : log_) n += r.path == path;
    return n;
}

void HttpsServer::clear_log() {
    std::lock_guard g(m_);
    log_.clear();
}

std::optional<Fault> HttpsServer::take_fault(const std::string& path) {
    std::lock_guard g(m_);
    auto it = faults_.find(path);
    if (it == faults_.end()) return std::nullopt;
    Fault f = it->second;
    // e.g. after times(2), the first call leaves 1, the second reaches 0 and erases the fault, and
    // the third finds none; the returned copy keeps the count from before the decrement.
    if (it->second.remaining > 0 && --it->second.remaining == 0) faults_.erase(it);
    return f;
}

Reply HttpsServer::dispatch(const HttpRequest& req) {
    Handler h;
    {
        std::lock_guard g(m_);
        // Logged before the handler runs, so requests() shows a request that is still being
        // answered.
        log_.push_back(req);
        auto it = routes_.find(req.method + " " + req.path);
        // The handler is copied out and run after the lock is released, so a handler may itself
        // call route, fault or requests without deadlocking.
        if (it != routes_.end()) h = it->second;
    }
    // An unmatched method and path gets a 404 with "Not Found".
    if (!h) return Reply::text("Not Found", 404);
    return h(req);
}

} // namespace pbtest
