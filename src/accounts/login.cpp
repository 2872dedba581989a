/*
 * Runs the window sign-in: login_with_window opens the authorize page with a fresh random state
 * and judges each navigation with decide_navigation until the redirect page arrives, a page fails
 * to load or the window goes. Every ending feeds one shared ResultSlot whose promise only the
 * first ending fulfils, while the caller waits on its future up to the timeout. A returned code is
 * exchanged for a token and passed to complete_sign_in.
 */
#include "accounts/login.hpp"

#include <openssl/rand.h>

#include <future>
#include <map>
#include <mutex>

#include "accounts/device_code.hpp"
#include "accounts/live.hpp"

namespace pb::accounts {

namespace {

struct ParsedUrl {
    std::string scheme, host, port, path, query;
};

// Casts through unsigned char because std::tolower on a negative char is undefined.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::optional<ParsedUrl> parse_url(std::string_view url) {
    ParsedUrl u;
    auto colon = url.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    u.scheme = lower(std::string(url.substr(0, colon)));
    url.remove_prefix(colon + 3);
    if (auto hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
    auto end = url.find_first_of("/?");
    std::string_view authority = url.substr(0, end);
    url = end == std::string_view::npos ? std::string_view() : url.substr(end);
    if (authority.find('@') != std::string_view::npos) return std::nullopt; // no user info on this page
    if (auto p = authority.rfind(':'); p != std::string_view::npos) {
        u.port = std::string(authority.substr(p + 1));
        authority = authority.substr(0, p);
    }
    u.host = lower(std::string(authority));
    if (!u.host.empty() && u.host.back() == '.') u.host.pop_back();
    auto q = url.find('?');
    u.path = std::string(url.substr(0, q));
    if (q != std::string_view::npos) u.query = std::string(url.substr(q + 1));
    return u;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "+" becomes a space and "%41" becomes 4*16+1 = 65, "A"; a "%" not followed by two hex digits,
// such as "%zz", is copied unchanged.
std::string form_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() + 0 && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Query pairs; the last of repeated keys wins.
std::map<std::string, std::string> query_pairs(std::string_view q) {
    std::map<std::string, std::string> out;
    // Example: "a=1&&b" yields a="1" and b=""; the empty piece is skipped, and a key without "="
    // maps to empty text.
    while (!q.empty()) {
        auto amp = q.find('&');
        std::string_view pair = q.substr(0, amp);
        q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
        if (pair.empty()) continue;
        auto eq = pair.find('=');
        out[form_decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1));
    }
    return out;
}

// A missing or different state rejects the answer before code or error are read, and a non-empty
// code wins over an error in the same query.
LoginOutcome outcome_of(const std::map<std::string, std::string>& q, std::string_view expected_state) {
    auto get = [&](const char* k) -> std::optional<std::string> {
        auto it = q.find(k);
        return it == q.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    if (get("state") != std::optional<std::string>(std::string(expected_state)))
        return {false, "The sign-in answer did not match this sign-in. Please try again."};
    if (auto code = get("code"); code && !code->empty()) return {true, *code};
    if (auto error = get("error")) {
        if (*error == "access_denied") return {false, "Sign-in was cancelled."};
        return {false, "Microsoft sign-in error: " + *error + " " + get("error_description").value_or("")};
    }
    return {false, "Microsoft did not return a sign-in code."};
}

// One sign-in's result slot: the first callback that fires takes the promise.
struct ResultSlot {
    std::mutex m;
    std::optional<std::promise<LoginOutcome>> sender;

    // The promise is swapped out under the lock and fulfilled outside it, so only the first
    // delivery sets a value and later ones do nothing.
    void deliver(LoginOutcome outcome) {
        std::optional<std::promise<LoginOutcome>> taken;
        {
            std::lock_guard g(m);
            taken.swap(sender);
        }
        if (taken) taken->set_value(std::move(outcome));
    }
};

std::mutex g_host_m;
std::shared_ptr<SignInWindowHost>& host_slot() {
    static std::shared_ptr<SignInWindowHost> host;
    return host;
}

// Sends the same client id, redirect address and scope as the authorize request; any non-2xx
// answer becomes a fixed message that carries only the status.
Result<MsToken> exchange_code(const std::string& code) {
    auto req = form_post(live::token_url(), {{"client_id", live::CLIENT_ID},
                                             {"code", code},
                                             {"grant_type", "authorization_code"},
                                             {"redirect_uri", live::redirect_uri()},
                                             {"scope", live::scope()}});
    PB_ASSIGN(auto resp, request(req));
    if (!is_success(resp.status))
        return Error("Microsoft refused the sign-in code (HTTP " + std::to_string(resp.status) + "). Please try again.");
    return read_ms_token(req, resp);
}

} // namespace

std::string load_failed_text(std::string_view why) {
    return "The Microsoft sign-in page could not be loaded (" + std::string(why) +
           "). Check your internet connection and try again.";
}

bool is_redirect_page(std::string_view url) {
    auto u = parse_url(url);
    auto r = parse_url(live::redirect_uri());
    return u && u->scheme == r->scheme && u->host == r->host && (u->port.empty() || u->port == "443") &&
           u->path == r->path;
}

NavigationDecision decide_navigation(std::string_view target, std::string_view expected_state) {
    // Other pages load freely; the redirect is blocked, so the window never loads it.
    if (!is_redirect_page(target)) return {true, std::nullopt};
    return {false, outcome_of(query_pairs(parse_url(target)->query), expected_state)};
}

std::string authorize_url(std::string_view state) {
    return live::authorize_url() + "?" +
           form_body({{"client_id", live::CLIENT_ID},
                      {"response_type", "code"},
                      {"scope", live::scope()},
                      {"redirect_uri", live::redirect_uri()},
                      {"prompt", "select_account"},
                      {"state", std::string(state)}});
}

// 16 random bytes at two lowercase hex digits each give the 32-digit state.
std::string random_state() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort(); // no randomness: a broken invariant
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 0x0F];
    }
    return out;
}

void set_sign_in_window_host(std::shared_ptr<SignInWindowHost> host) {
    std::lock_guard g(g_host_m);
    host_slot() = std::move(host);
}

Result<AccountStore> login_with_window(std::chrono::milliseconds timeout) {
    std::shared_ptr<SignInWindowHost> host;
    {
        std::lock_guard g(g_host_m);
        host = host_slot();
    }
    if (!host) return Error("The sign-in window is not available in this program");
    // Closes any window left open before this sign-in starts.
    host->close();
    auto slot = std::make_shared<ResultSlot>();
    slot->sender.emplace();
    auto result = slot->sender->get_future();
    const std::string state = random_state();
    std::weak_ptr<SignInWindowHost> weak_host = host;
    // The first ending wins; the window goes with it. The close is asked for
    // first: it takes effect later, outside the window's signal handlers, so
    // its "closed" ending cannot overtake this one, and the command never
    // answers before its window was told to go.
    auto end_with = [slot, weak_host](LoginOutcome outcome) {
        if (auto h = weak_host.lock()) h->close();
        slot->deliver(std::move(outcome));
    };
    SignInWindowEvents events;
    events.on_navigation = [end_with, state](const std::string& target) {
        auto d = decide_navigation(target, state);
        if (d.outcome) end_with(std::move(*d.outcome));
        return d.allow;
    };
    events.on_load_failed = [end_with](const std::string& why) { end_with({false, load_failed_text(why)}); };
    // The window is already gone, so this ending delivers without asking for a close.
    events.on_destroyed = [slot] { slot->deliver({false, "Sign-in window was closed."}); };
    PB_TRY(host->open(authorize_url(state), std::move(events)));
    // A later ending still lands in the shared slot and is ignored.
    if (result.wait_for(timeout) != std::future_status::ready) return Error("Sign-in timed out.");
    auto outcome = result.get();
    if (!outcome.is_code) return Error(outcome.text);
    PB_ASSIGN(auto token, exchange_code(outcome.text));
    // "live" is the auth value that refresh_request in session.cpp checks to renew through the
    // live token address.
    return complete_sign_in(token, std::string("live"));
}

} // namespace pb::accounts
