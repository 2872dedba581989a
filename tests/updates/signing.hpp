#pragma once
// A minisign key pair made by the test with the real minisign tool.
#include <string>

#include "support/testing.hpp"

namespace pbtest {

struct TestKey {
    fs::path dir, pub, sec;
    explicit TestKey(const fs::path& folder);
    std::string public_text() const;
    // The signature file's text for `file`, with this trusted comment.
    std::string sign(const fs::path& file, const std::string& trusted_comment, bool legacy = false) const;
};

// "version:V target:linux-x86_64", as the release script writes it.
std::string release_comment(const std::string& version, const std::string& target = "linux-x86_64");

} // namespace pbtest
