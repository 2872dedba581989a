#pragma once
// The sign-in window: the Microsoft account pages in a window of their own,
// watched until they redirect to their desktop page with a code or an error.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/store.hpp"

namespace pb::accounts {

// What a redirect to the desktop page reports: a code or an error message.
struct LoginOutcome {
    bool is_code = false;
    std::string text;
};

struct NavigationDecision {
    bool allow = true;
    std::optional<LoginOutcome> outcome; // set for the redirect page
};

// True when `url` is exactly the redirect page: scheme, host and path compared,
// not a text prefix.
bool is_redirect_page(std::string_view url);
// The navigation rule of the window. The redirect is blocked and yields its
// outcome; its `state` must equal the one this sign-in sent.
NavigationDecision decide_navigation(std::string_view target, std::string_view expected_state);
// The authorize address with the given state.
std::string authorize_url(std::string_view state);
// How a sign-in ends when its window cannot load a page; `why` is the engine's text.
std::string load_failed_text(std::string_view why);
// 32 random hex digits.
std::string random_state();

// What the window reports to the sign-in: `on_navigation` runs before every
// navigation and says whether to allow it; `on_load_failed` runs when a page
// cannot be loaded (no network, a refused connection, a bad certificate) with
// the engine's text, and the window then shows no error page of its own;
// `on_destroyed` runs once when the window is gone.
struct SignInWindowEvents {
    std::function<bool(const std::string&)> on_navigation;
    std::function<void(const std::string&)> on_load_failed;
    std::function<void()> on_destroyed;
};

// The window, as the desktop host builds it: label "ms-auth", title
// "Sign in with Microsoft - Pebblehorn", 520 x 680, its own ephemeral web
// context, no bridge.
class SignInWindowHost {
public:
    virtual ~SignInWindowHost() = default;
    virtual Status open(const std::string& url, SignInWindowEvents events) = 0;
    // Closes the "ms-auth" window if there is one, outside of any of its own
    // signal handlers; failures are ignored.
    virtual void close() = 0;
};
void set_sign_in_window_host(std::shared_ptr<SignInWindowHost> host);

// microsoft_login; `timeout` is 900 s outside tests.
Result<AccountStore> login_with_window(std::chrono::milliseconds timeout = std::chrono::seconds(900));

} // namespace pb::accounts
