#pragma once
// The local files the page may load through the asset scheme: only regular files
// inside the folders the setup step allowed (instances, backgrounds, skins).
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pb::host {

// Adds a folder (with everything below it) to the scope. Thread-safe; the
// scope only grows.
void allow_asset_dir(const std::filesystem::path& dir);

// The absolute path named by an asset URL ("pb-asset://localhost/" followed by
// the percent-encoded path), canonicalised and checked against the scope.
Result<std::filesystem::path> resolve_asset_url(std::string_view url);

// Percent-decoding that refuses bad escapes and NUL.
Result<std::string> percent_decode(std::string_view s);

// Content type by file extension (lower-cased); application/octet-stream otherwise.
std::string_view content_type_for(const std::filesystem::path& p);

} // namespace pb::host
