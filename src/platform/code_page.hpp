#pragma once
// Text for programs that read bytes in the system's own code page.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pb::platform {

// UTF-8 text in the encoding in which this system's programs read byte text
// such as a Java argument file: on Windows the ANSI code page, on Linux UTF-8
// (unchanged). Fails with "{what} holds a character that this system's code
// page cannot write" when a character has no place in it.
Result<std::string> to_system_code_page(std::string_view utf8, std::string_view what);

// `arg` with each absolute path in it that the code page cannot write given
// by its short (8.3) names, where the file exists, its volume keeps them and
// the code page can write them. A path runs from its drive ("C:\") or share
// ("\\") to the end of its ";"-separated part. The rest, and every text on
// Linux, is unchanged.
std::string with_short_paths(std::string_view arg);

// Whether the existing file or folder `p` can be named in the code page, as
// it is or by its short names (on Linux: always).
bool code_page_names(const std::filesystem::path& p);

// What of `arg` the code page cannot write: the first path in it (found as
// with_short_paths finds them) that holds such a character, else the whole
// argument. Nothing when the code page writes all of it (on Linux: always).
struct Unwritable {
    std::string text;
    bool path = false; // `text` is a path in the argument
};
std::optional<Unwritable> unwritable_part(std::string_view arg);

// Tests: a stand-in for the system's short (8.3) names, which a volume keeps
// and a test cannot choose (Wine makes each one of ASCII letters and sets
// none). Called with an existing path, it answers the path by its short
// names (UTF-8 text; "" for none), or nothing to let the system answer. Only
// Windows asks it. The shipped program never sets one.
using ShortNamesSeam = std::optional<std::string> (*)(const std::filesystem::path& p);
void set_short_names_seam(ShortNamesSeam seam);

} // namespace pb::platform
