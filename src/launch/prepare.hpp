#pragma once
// The install pipeline: everything a launch needs from an instance record
// (loader, merged version description, game files, client mod, Java).
#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "instances/instance.hpp"
#include "mojang/game_files.hpp"
#include "mojang/version.hpp"
#include "progress/progress.hpp"

namespace pb::launch {

struct PreparedLaunch {
    mojang::VersionJson version; // the merged description of the instance's version id
    mojang::GameFiles files;     // classpath and natives archives
    std::filesystem::path java;  // the Java executable to start
};

// Installs what the instance needs and returns what its launch needs. The
// record is changed in place (loaderVersion, versionId, content, the client
// edition's flags) and saved on disk as each step completes. With `force`,
// the loader is installed again and every present file is verified again.
Result<PreparedLaunch> prepare_instance(Instance& instance, Progress& progress, bool force);

// One instance is installed, repaired or launched by one pipeline at a time.
// The claim is held for the whole job and released when it is dropped.
class PipelineClaim {
public:
    explicit PipelineClaim(std::string id) : id_(std::move(id)) {}
    PipelineClaim(PipelineClaim&& o) noexcept : id_(std::move(o.id_)) { o.id_.clear(); }
    PipelineClaim& operator=(PipelineClaim&&) = delete;
    PipelineClaim(const PipelineClaim&) = delete;
    ~PipelineClaim();

private:
    std::string id_;
};

// Fails with "This instance is already being installed or started" while
// another job holds the instance.
Result<PipelineClaim> claim_pipeline(const std::string& id);

} // namespace pb::launch
