#include "platform/code_page.hpp"

namespace pb::platform {

Result<std::string> to_system_code_page(std::string_view utf8, std::string_view) { return std::string(utf8); }

} // namespace pb::platform
