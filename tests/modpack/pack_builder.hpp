#pragma once
// Builds modpack archives and indexes for the tests (and the benchmark).
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "modrinth/fake_catalogue.hpp"
#include "support/https_server.hpp"

namespace packtest {

namespace fs = std::filesystem;

struct Entry {
    std::string name;
    std::string data;
    bool stored = false; // no compression (lets a test corrupt the bytes)
};

// Writes a zip archive with the entries in order.
inline void write_zip(const fs::path& path, const std::vector<Entry>& entries) {
    int err = 0;
    zip_t* z = zip_open(pb::fs::path_to_utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open failed");
    for (const auto& e : entries) {
        zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
        zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
        if (i < 0) throw std::runtime_error("zip_file_add failed: " + e.name);
        if (e.stored) zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
}

// A pack file served by the fake on the CDN.
struct ServedFile {
    std::string path;    // the path inside the pack
    std::string content;
    std::string url;
};

inline pb::Value file_record(const std::string& path, const std::string& content, const std::string& url) {
    return {{"path", path},
            {"hashes", {{"sha1", pbtest::sha1_of(content)}, {"sha512", pbtest::sha512_of(content)}}},
            {"downloads", {url}},
            {"fileSize", content.size()}};
}

// An index with the given files and dependencies (keys of pb::Value are sorted,
// which the reader does not mind).
inline pb::Value index_doc(const std::string& name, pb::Value files,
                           pb::Value deps = {{"minecraft", "1.21.1"}, {"fabric-loader", "0.16.5"}}) {
    return {{"formatVersion", 1}, {"game", "minecraft"}, {"versionId", "1.0.0"}, {"name", name},
            {"summary", nullptr}, {"files", std::move(files)}, {"dependencies", std::move(deps)}};
}

// Serves `content` on the CDN and answers its file record.
inline pb::Value cdn_file(pbtest::HttpsServer& server, const std::string& pack_path, const std::string& content) {
    std::string url_path = "/data/pack/" + std::to_string(std::hash<std::string>{}(pack_path + content)) + "/" +
                           fs::path(pack_path).filename().string();
    server.serve(url_path, content);
    return file_record(pack_path, content, "https://cdn.modrinth.com" + url_path);
}

// Every regular file and link below root, relative, sorted.
inline std::vector<std::string> list_tree(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_symlink() || !it->is_directory()) out.push_back(fs::relative(it->path(), root).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace packtest
