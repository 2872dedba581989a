#pragma once
// The front end compiled into the executable (generated at build time from
// frontend/dist): every file under its path with a leading "/".
#include <cstddef>
#include <span>
#include <string_view>

namespace pb::host {

struct EmbeddedFile {
    std::string_view path;
    const unsigned char* data;
    std::size_t size;
};

std::span<const EmbeddedFile> embedded_files();

} // namespace pb::host
