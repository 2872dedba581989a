#pragma once
// The sign-in window "ms-auth" on Windows (host/signin_window.hpp): a framed
// window whose web view is made InPrivate (nothing is kept between
// sign-ins), with developer tools and web messages off.
#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "accounts/login.hpp"
#include "host/win/webview2.hpp"

namespace pb::host::win {

std::shared_ptr<accounts::SignInWindowHost> make_sign_in_window_host(HINSTANCE instance);

// The web view environment the sign-in windows are made in (main thread,
// once it exists); a sign-in asked for before that fails.
void set_sign_in_environment(Com<ICoreWebView2Environment> env);

// What ends a sign-in when a navigation completed without success: the
// failures a browser stops on (no connection, a name not found, a refused
// certificate, ...), said in one clause that names the status ("the server's
// name could not be found, web error status HOST_NAME_NOT_RESOLVED").
// Nothing for what is no failure to the sign-in: a cancelled navigation, an
// HTTP error page (status unknown), a request for credentials or a proxy's.
std::optional<std::string> sign_in_load_failure(COREWEBVIEW2_WEB_ERROR_STATUS status);

// Turns off what the sign-in page has no use for: the developer tools and
// the web messages (nothing listens to them). The first failure's reason.
Status lock_down_sign_in_view(ICoreWebView2Settings* settings);

} // namespace pb::host::win
