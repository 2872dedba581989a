#pragma once
// Reading addresses with the same parser the client connects with.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pb::net {

struct UrlParts {
    std::string scheme; // lower case
    std::string host;   // lower case, without brackets for IPv6
    std::string port;   // empty when none is written
};

// Parses an absolute address; the failure is the parser's text.
Result<UrlParts> parse_url(std::string_view url);

} // namespace pb::net

namespace pb {

// The maker's backend (and update server) address rule: "https://" with a
// host, or plain "http://" to this machine only: the host is exactly
// "localhost" or "127.0.0.1" (any port). The address is parsed, so
// "http://localhost.example.org" or "http://localhost@example.org" fail.
bool is_allowed_backend_url(std::string_view url);

} // namespace pb
