#pragma once
// The two URI schemes of the launcher's web context (host/scheme_response.hpp
// says what they answer): the app scheme serving the embedded front end and
// the asset scheme serving local files inside the allowed folders.
#include <webkit2/webkit2.h>

#include "host/config.hpp"

namespace pb::host {

void register_schemes(WebKitWebContext* ctx, const AppConfig& config);

} // namespace pb::host
