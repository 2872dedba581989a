#pragma once
// Entries marked read-only, and processes bound by permissions as an
// ordinary user is (root passes every permission on Linux, and tests may run
// as root).
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/fs_seam.hpp"
#include "support/testing.hpp"

namespace pbtest {

// Marks the file or folder `p` read-only the way a player or a tool does: on
// POSIX it loses every write permission (a folder at 0555, a file at 0444);
// on Windows it gets the read-only attribute.
void make_read_only(const fs::path& p);
// Whether `p` is still marked so.
bool is_read_only(const fs::path& p);
// What a player's game folder `game` may hold read-only, written there: a
// mod's config file marked so that the mod stops resetting it
// ("config/mod.toml"), and a world whose region file, region folder and
// saves folder were copied from a disc ("saves/World/region/r.0.0.mca").
void write_read_only_game_files(const fs::path& game);

// Runs `body` bound by permissions: on Linux as root in a child process
// without the powers that pass them (overriding permissions, reading past
// them, acting as any file's owner); elsewhere (an ordinary user, or Windows,
// where the read-only attribute binds everyone) here. Answers what `body`
// answered, or why the child ended without an answer.
std::string bound_by_permissions(const std::function<std::string()>& body);
// A command runner started so: on Linux as root through setpriv without
// those powers.
RunnerOptions bound_by_permissions(RunnerOptions opts);

// Every removal of an entry named `name` refused by the system while this
// object lives, wherever the tests run (the file layer's seam): EACCES, and
// ERROR_ACCESS_DENIED on Windows.
class RemovalRefused : public InjectedFault {
public:
    explicit RemovalRefused(std::string name) : InjectedFault("remove", std::move(name), EACCES) {}
};

// The file `file` (written here), kept from being removed while this object
// lives, whoever removes it and however: on Windows it is held open without
// delete sharing; on Linux its folder is made read-only and, as root, given
// to another user, so that its owner's power to lift that is gone too
// (callers then remove bound_by_permissions). An ordinary Linux user cannot
// give a folder away: there only the read-only folder keeps it, which a
// removal of that folder's own tree may lift (`by_owner_too` is false).
class Unremovable {
public:
    explicit Unremovable(fs::path file);
    ~Unremovable();
    Unremovable(const Unremovable&) = delete;
    Unremovable& operator=(const Unremovable&) = delete;
    bool by_owner_too() const { return by_owner_too_; }

private:
    fs::path file_;
    bool by_owner_too_ = false;
#ifdef _WIN32
    void* handle_ = nullptr;
#endif
};

#ifdef _WIN32
// The existing folder `folder` held open while this object lives, as a
// command prompt working in it holds it: without delete sharing, so that
// Windows (and Wine) renames it no more.
class FolderInUse {
public:
    explicit FolderInUse(const fs::path& folder);
    ~FolderInUse();
    FolderInUse(const FolderInUse&) = delete;
    FolderInUse& operator=(const FolderInUse&) = delete;
    bool held() const;

private:
    void* handle_ = nullptr;
};
#endif

} // namespace pbtest
