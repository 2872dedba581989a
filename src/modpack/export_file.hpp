#pragma once
// The file an export writes. The target must be a regular file or a new name
// outside the data folder: a link there is followed to the file it names; a
// link to nothing, and on Windows a name with ':', are refused. The archive
// is written into a file without a name in the target's folder, which takes
// the target's name only once it is complete and flushed to disk. The folder
// is held open from the check to the rename, so the check holds for the
// folder written into. A failure, or a kill, leaves the folder as it was.
#include <zip.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/fs.hpp"

namespace pb::modpack {

namespace stdfs = std::filesystem;

// Whether the text of a Windows path names a stream of a file
// ("keep.mrpack:evil", "name::$DATA"): a ':' after the drive. Windows would
// write there into a hidden part of a file instead of a file of that name.
// Pure text, so every system tests it; the export applies it on Windows.
bool names_a_stream(std::string_view path);

class ExportFile {
public:
    // Checks the target and opens the pending file. Failures are "creating
    // {target}" over the cause.
    static Result<std::unique_ptr<ExportFile>> open(const stdfs::path& target);
    ~ExportFile();
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;

    // A new archive (libzip) that writes into the pending file; null with
    // `error` set when it cannot be started.
    zip_t* start_archive(zip_error_t* error);
    // Gives the finished file the target's name, replacing what was there.
    Status commit();

private:
    ExportFile(fs::Dir folder, std::string name) : file_(std::move(folder), std::move(name)) { zip_error_init(&error_); }
    static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd);
    zip_int64_t fail(int code, int err);

    stdfs::path target_;    // as the player gave it
    fs::PendingFile file_;  // in the folder of the file that gets replaced (links followed)
    zip_error_t error_{};
};

} // namespace pb::modpack
