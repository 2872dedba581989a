/*
 * Builds where text passes unchanged: every conversion returns its input as is, and no path or
 * argument counts as unwritable.
 */
#include "platform/code_page.hpp"

namespace pb::platform {

Result<std::string> to_system_code_page(std::string_view utf8, std::string_view) { return std::string(utf8); }

std::string with_short_paths(std::string_view arg) { return std::string(arg); }

bool code_page_names(const std::filesystem::path&) { return true; }

std::optional<Unwritable> unwritable_part(std::string_view) { return std::nullopt; }

// Only Windows asks for short names, so the seam is ignored here.
void set_short_names_seam(ShortNamesSeam) {}

} // namespace pb::platform
