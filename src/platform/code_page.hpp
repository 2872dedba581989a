#pragma once
// Text for programs that read bytes in the system's own code page.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pb::platform {

// UTF-8 text in the encoding in which this system's programs read byte text
// such as a Java argument file: on Windows the ANSI code page, on Linux UTF-8
// (unchanged). Fails with "{what} holds a character that this system's code
// page cannot write" when a character has no place in it.
Result<std::string> to_system_code_page(std::string_view utf8, std::string_view what);

} // namespace pb::platform
