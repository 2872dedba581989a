#pragma once
// The sign-in window of the desktop launcher: a second GTK window with a web
// view of its own ephemeral web context (no command bridge, no app scheme) on
// the Microsoft account pages. The accounts core drives it through
// accounts::SignInWindowHost; this file installs the GTK one.
#include <memory>

#include "accounts/login.hpp"

namespace pb::host {

std::shared_ptr<accounts::SignInWindowHost> make_sign_in_window_host();

} // namespace pb::host
