#pragma once
// Which catalogue version each file belongs to, by its SHA-512 digest.
#include <map>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace pb::modrinth {

// POST {api}/version_files with every digest in one request. Unknown digests
// are absent from the map; a refused request (status outside 2xx) gives an
// empty map; only a transport failure or an unreadable body is an error.
Result<std::map<std::string, Value>> versions_by_hashes(const std::vector<std::string>& sha512s);

// Decodes a 2xx body that must be a JSON object ("decoding {url}" otherwise).
Result<std::map<std::string, Value>> decode_hash_map(const std::string& url, const std::string& body);

} // namespace pb::modrinth
