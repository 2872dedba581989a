#pragma once
// A modpack archive read from its file (never whole into memory), with caps on
// the index size, the entry count and the bytes unpacked, so a zip bomb stops
// with a clear error.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

typedef struct zip zip_t;

namespace pb::modpack {

namespace stdfs = std::filesystem;

struct Limits {
    uint64_t max_index_bytes = 64ull << 20;
    uint64_t max_entries = 200'000;
    uint64_t max_unpacked_bytes = 8ull << 30; // all override entries together
};

class Archive {
public:
    // "reading {path}" over the system error; "not a valid .mrpack (zip) file"
    // over the archive reader's error; too many entries is refused.
    static Result<Archive> open(const stdfs::path& path, const Limits& limits);
    Archive(Archive&&) noexcept;
    Archive& operator=(Archive&&) noexcept;
    ~Archive();

    uint64_t entries() const { return count_; }
    std::string name(uint64_t index) const; // raw bytes as stored
    uint64_t declared_size(uint64_t index) const;

    // The whole entry `modrinth.index.json` ("modrinth.index.json missing" over
    // the reader's error when absent); read errors are bare.
    Result<std::string> read_index();

    // Streams one entry into `target` through a temporary sibling and a rename,
    // so a link at the target is replaced, not written through, and a failed
    // entry (a bad checksum, the byte budget spent) leaves no half file.
    // `budget` is the bytes the import may still unpack; it is lowered.
    Status extract(uint64_t index, const stdfs::path& target, uint64_t& budget);

private:
    Archive(zip_t* z, uint64_t count, Limits limits) : zip_(z), count_(count), limits_(limits) {}
    Error zip_error(std::string_view what) const;
    zip_t* zip_ = nullptr;
    uint64_t count_ = 0;
    Limits limits_;
};

// The cap message, shared by the check before unpacking and the count while unpacking.
std::string unpack_cap_message(uint64_t limit);

} // namespace pb::modpack
