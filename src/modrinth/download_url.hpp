#pragma once
// The address a content file is fetched from: parsed, https, on the CDN host.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pb::modrinth {

// Parses `url`, lower-cases its host and accepts it only when the scheme is
// https and the host is exactly the CDN host. The result is the parsed address
// (what the download then fetches); a refusal is "Unexpected download host for
// {title}: {url}".
Result<std::string> cdn_download_url(std::string_view title, std::string_view url);

} // namespace pb::modrinth
