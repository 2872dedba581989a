#pragma once
// The sign-in window "ms-auth" on Windows: a framed window whose web view
// shows the Microsoft account pages in private mode (nothing is kept between
// sign-ins), with no bridge and no app scheme. The accounts core drives it
// through accounts::SignInWindowHost.
#include <windows.h>

#include <memory>

#include "accounts/login.hpp"
#include "host/win/webview2.hpp"

namespace pb::host::win {

std::shared_ptr<accounts::SignInWindowHost> make_sign_in_window_host(HINSTANCE instance);

// The web view environment the sign-in windows are made in (main thread,
// once it exists); a sign-in asked for before that fails.
void set_sign_in_environment(Com<ICoreWebView2Environment> env);

} // namespace pb::host::win
