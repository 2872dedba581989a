#pragma once
// How the files of one content install land in the instance (internal). The
// whole change is written into the install's staging folder before the first
// file of the instance moves, so that a process cut off part way leaves what
// the next start needs to finish it, or to undo it where it cannot be
// finished: the instance then holds its old files or its new ones, and its
// record lists what it holds.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "instances/instance.hpp"

namespace pb::modrinth {

namespace stdfs = std::filesystem;

// What the install does to one path below the game folder: the file there
// goes out of the way to a staged name (`aside`), a staged file comes in
// (`from`), or both. A staged name lives in the install's staging folder, or,
// for a folder on another file system than the staging folder (a mods folder
// linked or mounted from another disk, `side`), in a folder of the install's
// own inside that folder, where a rename reaches.
struct PathChange {
    std::string path; // below the game folder, "/" between names
    bool side = false;
    std::optional<std::string> aside;
    std::optional<std::string> from;
};

// The change written down: before the side folders are made only the folders
// that get one (no record); then, complete, before the first file moves.
struct Commit {
    std::string instance;
    std::vector<std::string> sides; // folders below the game folder holding a side folder
    std::vector<PathChange> changes;
    std::optional<Instance> record; // as saved once every file is in place
};

class Placing {
public:
    // The install whose staged file i is "<i>" in `staging`, into the game
    // folder `game` of the instance `instance`. A change that cannot be
    // undone whole leaves `staging` (see fs::Staging::keep) for the next
    // start.
    Placing(fs::Staging& staging, stdfs::path game, std::string instance);
    // The change read back by a later start.
    Placing(stdfs::path staging, stdfs::path game, Commit commit);
    ~Placing();
    Placing(const Placing&) = delete;
    Placing& operator=(const Placing&) = delete;

    // The path `p` (below the game folder) ends holding staged file `file`
    // (>= 0) or nothing. Anything there is moved out of the way, except a
    // folder: that fails the install, naming it. Paths are changed in the
    // order they are added.
    Status add(const stdfs::path& p, long file);
    // Makes the side folders and copies the staged files that go into them
    // (flushed to the disk): nothing of the instance changes yet.
    Status stage();
    // Writes the change down with `record`, moves every file, then saves the
    // record. On failure every move is undone and the error names the file
    // (and what could not be put back).
    Status commit(const Instance& record);

    // For a later start: the moves the change still needs, then the save;
    // what cannot be finished is undone. Whether the staging folder may go.
    bool finish();

private:
    struct Side {
        stdfs::path dir;
        fs::OwnerMark mark;
    };
    stdfs::path at(const PathChange& c) const;
    stdfs::path staged(const PathChange& c, const std::string& name) const;
    stdfs::path side_dir(const std::string& folder) const;
    Status write(bool with_record) const;
    Status move_all() const;
    Status undo_all() const;
    // A failed commit undone: its own error, and what the undo could not put back.
    Error undone(Error failure);
    // Removes the side folders and then the written change. Whether all went.
    bool end();
    // Leaves the change written down, the staging and side folders as they
    // are, to the next start.
    void leave();
    void sync_folders() const;

    stdfs::path staging_, game_;
    fs::Staging* owner_ = nullptr; // the staging folder of a running install
    Commit commit_;
    std::vector<Side> sides_;
    size_t set_aside_ = 0;
    bool written_ = false, left_ = false;
};

} // namespace pb::modrinth
