#pragma once
// The two URI schemes of the launcher's web context: the app scheme serving the
// embedded front end with the content security policy, and the asset scheme
// serving local files inside the allowed folders.
#include <webkit2/webkit2.h>

#include "host/config.hpp"

namespace pb::host {

void register_schemes(WebKitWebContext* ctx, const AppConfig& config);

} // namespace pb::host
