#pragma once
// Unpacking zip archives safely. Every entry name passes safe_join (no "..",
// no absolute names); only regular-file entries are written (links, devices
// and folders are never created from an entry); files are created relative to
// folders opened without following links, so nothing is ever written through
// a link, wherever it came from.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/error.hpp"

namespace pb::archive {

namespace stdfs = std::filesystem;

struct UnpackStats {
    uint64_t written = 0; // files written
    uint64_t skipped = 0; // entries left out (refused names, links, other kinds)
};

// Unpacks the entries of `zip` that `want` accepts (by raw entry name) into
// the existing folder `dest`. A later entry of the same name replaces an
// earlier file. Entry checksums are verified while reading. Fails with
// "opening {zip}" over the cause when the archive cannot be opened, and with
// the cause when an entry cannot be read or written.
Result<UnpackStats> unpack(const stdfs::path& zip, const stdfs::path& dest,
                           const std::function<bool(std::string_view name)>& want);

} // namespace pb::archive
