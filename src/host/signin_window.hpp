#pragma once
// The sign-in window "ms-auth" that both toolkits make for the accounts core
// (accounts::SignInWindowHost): a framed window titled "Sign in with
// Microsoft - Pebblehorn", 520 x 680 logical pixels of content, whose private
// web view (nothing kept after the window; no bridge, no app scheme, no
// developer tools) shows the Microsoft account pages. One is open at a time.
//
// What is shared is here: the window's identity, the one open window, opening
// on the main thread with the reason when it cannot be made, closing outside
// the window's own handlers, and the events' order. The toolkit (gtk/, win/)
// makes the window and its view and reports what the view does.
#include <memory>
#include <string>
#include <string_view>

#include "accounts/login.hpp"
#include "core/error.hpp"

namespace pb::host {

inline constexpr std::string_view kSignInLabel = "ms-auth";
inline constexpr std::string_view kSignInTitle = "Sign in with Microsoft - Pebblehorn";
inline constexpr int kSignInWidth = 520, kSignInHeight = 680;

// One sign-in window's life, as its view reports it (main thread).
class SignInWindow {
public:
    explicit SignInWindow(accounts::SignInWindowEvents events) : events_(std::move(events)) {}
    // A navigation the view is about to make; false: it is blocked.
    bool navigation(const std::string& address);
    // The page could not be loaded (only what also stops a browser: no
    // connection, a name not found, a certificate refused, ...; never an
    // HTTP error page, a request for credentials or a cancelled load). The
    // sign-in ends with `why`, one clear clause.
    void load_failed(const std::string& why);
    // The window went (the player closed it, or a close asked for it).
    void destroyed();

    void* window = nullptr; // the toolkit's window, while it stands

private:
    accounts::SignInWindowEvents events_;
};

// The toolkit's half, called on the main thread.
class SignInToolkit {
public:
    virtual ~SignInToolkit() = default;
    // Makes and shows the window and its view on `url` and sets
    // `session.window`; calls session.destroyed() when the window goes. Fails
    // with the reason, leaving no window, when the window or a private view
    // cannot be made.
    virtual Status open(const std::string& url, const std::shared_ptr<SignInWindow>& session) = 0;
    // Asks the session's window to go, outside any of its own handlers.
    virtual void close(SignInWindow& session) = 0;
};

// The accounts core's window host over `toolkit`. open() waits for the main
// thread (never call it there) and answers the toolkit's reason when the
// window cannot be made: "could not create the sign-in window: {reason}".
std::shared_ptr<accounts::SignInWindowHost> make_sign_in_window_host(std::shared_ptr<SignInToolkit> toolkit);

} // namespace pb::host
