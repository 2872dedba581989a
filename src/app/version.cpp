/*
 * Returns the build-defined PB_APP_VERSION text; compiling without it fails.
 */
#include "app/version.hpp"

#ifndef PB_APP_VERSION
#error "PB_APP_VERSION must be defined by the build"
#endif

namespace pb::app {
std::string_view version() { return PB_APP_VERSION; }
} // namespace pb::app
