#pragma once
// The bodies of the instance commands, one use case per file. commands.cpp reads
// each command's arguments and calls these; replies are JSON values, or compact
// JSON text for the listings.
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "instances/instance.hpp"

namespace pb::instances {

// list_get.cpp
std::string list_instances();
Result<std::string> get_instance(std::string_view id);
// update.cpp
Result<Json> update_instance(const Instance& arg);
// duplicate.cpp
Result<Json> duplicate_instance(std::string_view id, std::string_view name);
// Copies folders and regular files only: links, FIFOs, sockets and devices are
// skipped. Top-level names in `skip` are left out. Bare system errors.
Status copy_dir_recursive(const stdfs::path& src, const stdfs::path& dst,
                          const std::vector<std::string>& skip = {});
// delete.cpp
Result<Json> delete_instance(std::string_view id);
// create_commands.cpp
Result<Json> create_instance(std::string_view name, std::string_view game_version, std::string_view loader,
                             std::optional<std::string> loader_version, std::optional<uint32_t> memory_mb);
Result<Json> quick_start_client();
Json client_versions();
// content_commands.cpp
Result<Json> set_content_enabled(std::string_view id, std::string_view kind, std::string_view filename,
                                 bool enabled);
Result<Json> remove_content(std::string_view id, std::string_view kind, std::string_view filename);
Result<Json> list_worlds(std::string_view id);
Result<Json> open_folder(std::string_view kind, const std::optional<std::string>& instance);
// screenshots.cpp
std::string list_screenshots();
Result<Json> delete_screenshot(std::string_view path);
Result<Json> reveal_screenshot(std::string_view path);

} // namespace pb::instances
