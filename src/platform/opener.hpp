#pragma once
// What the core asks of the desktop: opening folders and links, revealing files.
// The window host installs the real one (GIO and the file manager's D-Bus
// interface); the command runner installs one that prints what it would open.
#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace pb::platform {

class Opener {
public:
    virtual ~Opener() = default;
    virtual Status open_folder(const std::filesystem::path& folder) = 0;
    virtual Status reveal_file(const std::filesystem::path& file) = 0; // select it in the file manager
    virtual Status open_url(const std::string& url) = 0;               // http(s) only
};

void set_opener(Opener* opener);
Opener* opener(); // never null: a refusing stand-in until a host installs one

#ifdef _WIN32
// The Windows shell's opener (ShellExecuteW; a file is revealed with
// "explorer /select,"), for a host to install.
Opener* shell_opener();
#endif

} // namespace pb::platform
