/*
 * Runs the device-code grant against the identity platform's consumers tenant. begin_device_code
 * requests a code for the player to enter, and poll_device_code posts that code to the token
 * endpoint until it gets a token, a refusal or the expiry. The DeviceCode record round-trips
 * through JSON, so the caller can hand it back for the second step. poll_once reports pending and
 * slow-down answers through a Turn out-parameter, which the loop uses to widen its interval.
 */
#include "accounts/device_code.hpp"

#include <thread>

#include "core/text.hpp"
#include "paths/paths.hpp"

namespace pb::accounts {

Json device_code_to_json(const DeviceCode& c) {
    Json j = Json::object();
    j["device_code"] = c.device_code;
    j["user_code"] = c.user_code;
    j["verification_uri"] = c.verification_uri;
    j["expires_in"] = c.expires_in;
    j["interval"] = c.interval;
    j["message"] = c.message;
    return j;
}

// message is the only optional member and becomes "" when absent; expires_in and interval must be
// unsigned integers.
Result<DeviceCode> device_code_from_json(const Json& v) {
    PB_TRY(json::expect_object(v, "struct DeviceCode"));
    DeviceCode c;
    PB_ASSIGN(c.device_code, json::req_string(v, "device_code"));
    PB_ASSIGN(c.user_code, json::req_string(v, "user_code"));
    PB_ASSIGN(c.verification_uri, json::req_string(v, "verification_uri"));
    PB_ASSIGN(c.expires_in, json::req_u64(v, "expires_in"));
    PB_ASSIGN(c.interval, json::req_u64(v, "interval"));
    PB_ASSIGN(auto message, json::opt_string(v, "message"));
    c.message = message.value_or("");
    return c;
}

Result<MsToken> ms_token_from_json(const Json& v) {
    PB_TRY(json::expect_object(v, "struct MsToken"));
    MsToken t;
    PB_ASSIGN(t.access_token, json::req_string(v, "access_token"));
    PB_ASSIGN(t.refresh_token, json::opt_string(v, "refresh_token"));
    return t;
}

Result<MsToken> read_ms_token(const net::Request& req, const net::Response& resp) {
    return decode_as<MsToken>(req, resp, ms_token_from_json);
}

std::string identity_token_url() { return std::string(MS_IDENTITY) + "/consumers/oauth2/v2.0/token"; }

// A blank or whitespace-only client id fails before any request is sent. The reply is decoded
// before its status is checked, so a non-JSON error body is reported as a decode failure.
Result<DeviceCode> begin_device_code(const std::string& client_id) {
    if (trim(client_id).empty())
        return Error("Microsoft sign-in needs an Azure application (client) ID. Add it in Settings > Accounts.");
    auto req = form_post(std::string(MS_IDENTITY) + "/consumers/oauth2/v2.0/devicecode",
                         {{"client_id", client_id}, {"scope", DEVICE_SCOPE}});
    PB_ASSIGN(auto resp, request(req));
    PB_ASSIGN(auto v, decode_json(req, resp));
    if (!is_success(resp.status)) {
        auto desc = text_at(v, "/error_description");
        return Error("Microsoft refused the request: " + desc.value_or("unknown error"));
    }
    return device_code_from_json(v);
}

namespace {

enum class Turn { Pending, SlowDown };

// One answer of the token endpoint: a token, a turn to wait, or the failure.
Result<std::optional<MsToken>> poll_once(const DeviceCode& code, const std::string& client_id, Turn& turn) {
    auto req = form_post(identity_token_url(), {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                                {"client_id", client_id},
                                                {"device_code", code.device_code}});
    PB_ASSIGN(auto resp, request(req));
    PB_ASSIGN(auto v, decode_json(req, resp));
    if (is_success(resp.status)) {
        PB_ASSIGN(auto token, ms_token_from_json(v));
        return std::optional<MsToken>(std::move(token));
    }
    // A failed reply without a string error member gives "" and ends in the generic failure
    // message.
    const std::string error = text_at(v, "/error").value_or("");
    if (error == "authorization_pending") {
        turn = Turn::Pending;
        return std::optional<MsToken>();
    }
    if (error == "slow_down") {
        turn = Turn::SlowDown;
        return std::optional<MsToken>();
    }
    if (error == "authorization_declined") return Error("Sign-in was cancelled.");
    if (error == "expired_token") return Error("The sign-in code expired. Please try again.");
    return Error("Microsoft sign-in failed: " + error + " " + text_at(v, "/error_description").value_or(""));
}

// Gives no deadline when now plus expires_in would not fit in a steady_clock time point; for
// example, 900 gives now + 900 s, while UINT64_MAX gives none, and the poll loop then never
// expires.
std::optional<std::chrono::steady_clock::time_point> deadline_of(std::chrono::steady_clock::time_point now,
                                                                  uint64_t expires_in) {
    using namespace std::chrono;
    const auto room = duration_cast<seconds>(steady_clock::time_point::max() - now).count();
    if (room <= 0 || expires_in >= static_cast<uint64_t>(room)) return std::nullopt; // no representable deadline
    return now + seconds(static_cast<int64_t>(expires_in));
}

} // namespace

Result<MsToken> poll_device_code(const DeviceCode& code, const std::string& client_id, const PollClock& clock) {
    const auto deadline = deadline_of(clock.now(), code.expires_in);
    // An interval of 0 becomes 1 second so the loop does not poll without pause; each wait is also
    // capped at 2^30 seconds.
    uint64_t interval = code.interval == 0 ? 1 : code.interval;
    const Error expired("The sign-in code expired. Please try again.");
    for (;;) {
        const auto now = clock.now();
        if (deadline && now > *deadline) return expired;
        auto wait = std::chrono::seconds(static_cast<int64_t>(std::min<uint64_t>(interval, 1u << 30)));
        // Never wait past the code's expiry (the interval comes from the
        // service and may be far longer): the last turn polls at the expiry.
        const bool last = deadline && *deadline - now < wait;
        // Truncated to whole seconds: with 3.7 s left and an interval of 5, the wait is 3 s, and
        // if that last poll is still pending the loop returns expired.
        if (last) wait = std::chrono::duration_cast<std::chrono::seconds>(*deadline - now);
        if (clock.sleep) clock.sleep(wait); else std::this_thread::sleep_for(wait);
        Turn turn = Turn::Pending;
        PB_ASSIGN(auto token, poll_once(code, client_id, turn));
        if (token) return std::move(*token);
        if (last) return expired;
        // Each slow_down adds 5 seconds to every later wait, and these additions accumulate; a
        // pending answer keeps the interval.
        if (turn == Turn::SlowDown) interval += 5;
    }
}

} // namespace pb::accounts
