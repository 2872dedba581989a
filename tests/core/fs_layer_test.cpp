// The file layer's one probe, listing, copy, partial file, staging folder,
// tree removal and lock, against the entries a data root can hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "support/mounts.hpp"
#include "support/permissions.hpp"
#include "support/testing.hpp"

using pbtest::TempDir;
namespace fs = pb::fs;

namespace {

// Windows keeps no permission bits: the file layer answers fixed modes there.
#ifdef _WIN32
constexpr bool kModes = false;
#else
constexpr bool kModes = true;
#endif

// A folder with one of each kind: file, folder, link to each, FIFO. Windows
// has no FIFOs and Wine 8 makes no symbolic links ("Function not
// implemented"): the zoo says which of them it holds.
struct Zoo {
    bool links = false;
    bool fifo = false;
    bool has(std::string_view name) const {
        if (name.starts_with("link-")) return links;
        return name != "fifo" || fifo;
    }
};

Zoo make_zoo(const std::filesystem::path& d) {
    pbtest::write_file(d / "file", "12345");
    std::filesystem::create_directory(d / "dir");
    Zoo z;
    std::error_code ec;
    std::filesystem::create_symlink("file", d / "link-file", ec);
    if (!ec) std::filesystem::create_directory_symlink("dir", d / "link-dir", ec);
    z.links = !ec;
    z.fifo = pbtest::make_fifo(d / "fifo");
    return z;
}

} // namespace

TEST(FsProbe, TellsEachKindWithAndWithoutFollowingLinks) {
    TempDir t;
    auto zoo = make_zoo(t.path());
    struct Case { const char* name; fs::Kind no_follow; fs::Kind follow; };
    for (const auto& c : {Case{"file", fs::Kind::File, fs::Kind::File}, Case{"dir", fs::Kind::Dir, fs::Kind::Dir},
                          Case{"link-file", fs::Kind::Link, fs::Kind::File},
                          Case{"link-dir", fs::Kind::Link, fs::Kind::Dir}, Case{"fifo", fs::Kind::Other, fs::Kind::Other},
                          Case{"missing", fs::Kind::None, fs::Kind::None}}) {
        if (!zoo.has(c.name)) continue;
        EXPECT_EQ(fs::kind_of(t / c.name), c.no_follow) << c.name;
        EXPECT_EQ(fs::kind_of(t / c.name, fs::Follow::Yes), c.follow) << c.name;
    }
    auto info = fs::probe(t / "file");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, 5u);
    EXPECT_GT(info->mtime_ms, 0);
    EXPECT_EQ(fs::probe(t / "missing").error().to_string(), pbtest::missing_file());
}

TEST(FsListing, NamesEveryEntryWithItsKindNeverFollowingLinks) {
    TempDir t;
    auto zoo = make_zoo(t.path());
    auto entries = fs::list_dir(t.path());
    ASSERT_TRUE(entries);
    std::vector<std::pair<std::string, fs::Kind>> got;
    for (const auto& e : *entries) got.emplace_back(e.name, e.kind);
    std::sort(got.begin(), got.end());
    std::vector<std::pair<std::string, fs::Kind>> want = {
        {"dir", fs::Kind::Dir},       {"fifo", fs::Kind::Other},      {"file", fs::Kind::File},
        {"link-dir", fs::Kind::Link}, {"link-file", fs::Kind::Link}};
    std::erase_if(want, [&](const auto& w) { return !zoo.has(w.first); });
    EXPECT_EQ(got, want);
    EXPECT_FALSE(fs::list_dir(t / "missing"));
}

TEST(FsDir, OpensNoSubFolderThroughALink) {
    TempDir t;
    auto zoo = make_zoo(t.path());
    auto dir = fs::Dir::open(t.path());
    ASSERT_TRUE(dir);
    EXPECT_TRUE(dir->open_dir("dir"));
    if (!zoo.links) GTEST_SKIP() << "no symbolic link can be made here";
    EXPECT_FALSE(dir->open_dir("link-dir"));
    EXPECT_FALSE(fs::Dir::open(t / "link-dir", fs::Follow::No));
    EXPECT_TRUE(fs::Dir::open(t / "link-dir", fs::Follow::Yes));
}

TEST(FsCopy, CopiesRegularFilesOnlyAndNeverBlocksOnAFifo) {
    TempDir t;
    auto zoo = make_zoo(t.path());
    std::filesystem::create_directory(t / "out");
    auto from = fs::Dir::open(t.path());
    auto to = fs::Dir::open(t / "out");
    ASSERT_TRUE(from && to);
    std::filesystem::permissions(t / "file", std::filesystem::perms(0750));
    struct Case { const char* name; bool copied; };
    for (const auto& c : {Case{"file", true}, Case{"link-file", false}, Case{"fifo", false}, Case{"dir", false}}) {
        if (!zoo.has(c.name)) continue;
        auto r = fs::copy_regular_at(*from, c.name, *to);
        ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
        EXPECT_EQ(*r, c.copied) << c.name;
        EXPECT_EQ(fs::exists(t / "out" / c.name, fs::Follow::No), c.copied) << c.name;
    }
    EXPECT_EQ(pbtest::read_file(t / "out/file"), "12345");
    if (kModes) {
        EXPECT_EQ(fs::probe(t / "out/file")->mode & 0777, 0750u);
    }

    auto n = fs::copy_file(t / "file", t / "copy");
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 5u);
    if (zoo.fifo) {
        EXPECT_EQ(fs::copy_file(t / "fifo", t / "copy2").error().to_string(), "not a regular file");
    }
    EXPECT_FALSE(fs::exists(t / "copy2"));
}

TEST(FsPartFile, CommitsWholeFilesAndLeavesNothingBehindOtherwise) {
    TempDir t;
    pbtest::write_file(t / "elsewhere", "keep");
    {
        fs::PartFile part(t / "sub/a.jar");
        // A link left at the partial name is replaced, never written through.
        std::filesystem::create_directory(t / "sub");
        std::error_code no_links;  // Wine 8 makes none; the rest holds without one
        std::filesystem::create_symlink(t / "elsewhere", t / "sub/a.jar.part", no_links);
        ASSERT_TRUE(part.open());
        ASSERT_TRUE(part.write("abc"));
        ASSERT_TRUE(part.commit(0600u));
    }
    EXPECT_EQ(pbtest::read_file(t / "sub/a.jar"), "abc");
    if (kModes) {
        EXPECT_EQ(fs::probe(t / "sub/a.jar")->mode & 0777, 0600u);
    }
    EXPECT_EQ(pbtest::read_file(t / "elsewhere"), "keep");
    {
        fs::PartFile part(t / "b.jar");
        ASSERT_TRUE(part.open());
        ASSERT_TRUE(part.write("half"));
    }
    EXPECT_FALSE(fs::exists(t / "b.jar.part", fs::Follow::No));
    EXPECT_FALSE(fs::exists(t / "b.jar", fs::Follow::No));
}

TEST(FsWriteAtomic, AFailedFillLeavesNeitherTargetNorTemporaryFile) {
    TempDir t;
    auto st = fs::write_atomic_with(
        t / "x.json", [](const fs::Fd& out) -> pb::Status {
            (void)fs::write_all(out, "partial");
            return pb::Error("source failed");
        });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().to_string(), "source failed");
    EXPECT_TRUE(std::filesystem::is_empty(t.path()));
}

#ifndef _WIN32
// The new text has no name until it is whole and flushed: a process cut off
// while it writes leaves nothing beside the target. (Windows has no file
// without a name.)
TEST(FsWriteAtomic, TheNewTextHasNoNameWhileItIsWritten) {
    TempDir t;
    pbtest::write_file(t / "a.json", "old");
    std::vector<std::string> seen;
    auto st = fs::write_atomic_with(t / "a.json", [&](const fs::Fd& f) {
        seen = pbtest::names_in(t.path());
        return fs::write_all(f, "new");
    });
    ASSERT_TRUE(st) << st.error().to_string();
    EXPECT_EQ(seen, std::vector<std::string>{"a.json"});
    EXPECT_EQ(pbtest::read_file(t / "a.json"), "new");
    EXPECT_EQ(pbtest::names_in(t.path()), std::vector<std::string>{"a.json"});
}
#endif

// A file system without files that have no name (the system answers their
// creation with one of these codes) is written through a named temporary
// file: the save succeeds and leaves nothing beside the target. The answers
// come from the file layer's seam.
TEST(FsWriteAtomic, AFileSystemWithoutNamelessFilesStillSaves) {
    for (int code : {EOPNOTSUPP, EISDIR, EINVAL}) {
        SCOPED_TRACE(code);
        TempDir t;
        pbtest::write_file(t / "a.json", "old");
        static int g_code;
        g_code = code;
        fs::set_fault_seam([](std::string_view call, const std::filesystem::path&, const std::filesystem::path&) {
            return call == "create_nameless" ? g_code : 0;
        });
        auto st = fs::write_atomic(t / "a.json", "new");
        fs::set_fault_seam(nullptr);
        ASSERT_TRUE(st) << st.error().to_string();
        EXPECT_EQ(pbtest::read_file(t / "a.json"), "new");
        EXPECT_EQ(pbtest::names_in(t.path()), std::vector<std::string>{"a.json"});
    }
}

TEST(FsPendingFile, TakesTheTargetsNameOnlyWhenCommitted) {
    TempDir t;
    pbtest::write_file(t / "pack.zip", "old");
    {
        fs::PendingFile dropped(t / "pack.zip");
        ASSERT_TRUE(dropped.open());
        ASSERT_FALSE(fs::write_all_code(dropped.fd(), "half"));
    }
    EXPECT_EQ(pbtest::names_in(t.path()), std::vector<std::string>{"pack.zip"});
    EXPECT_EQ(pbtest::read_file(t / "pack.zip"), "old");

    fs::PendingFile file(t / "pack.zip");
    ASSERT_TRUE(file.open(0600));
    // Written, gone back over and cut, as an archive writer does.
    ASSERT_FALSE(fs::write_all_code(file.fd(), "xbcdefgh"));
    ASSERT_FALSE(fs::seek(file.fd(), 0, fs::Whence::Start));
    ASSERT_FALSE(fs::write_all_code(file.fd(), "a"));
    uint64_t at = 0;
    ASSERT_FALSE(fs::seek(file.fd(), 0, fs::Whence::Current, &at));
    EXPECT_EQ(at, 1u);
    ASSERT_FALSE(fs::truncate(file.fd(), 4));
    for (const auto& name : pbtest::names_in(t.path()))  // at most a hidden temporary name meanwhile
        EXPECT_TRUE(name == "pack.zip" || (name.front() == '.' && name.ends_with(".tmp"))) << name;
    EXPECT_EQ(pbtest::read_file(t / "pack.zip"), "old");
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(pbtest::read_file(t / "pack.zip"), "abcd");
    if (kModes) {
        EXPECT_EQ(fs::probe(t / "pack.zip")->mode & 0777, 0600u);
    }
    EXPECT_EQ(pbtest::names_in(t.path()), std::vector<std::string>{"pack.zip"});
}

TEST(FsReadAt, ReadsARangeWithoutMovingThePosition) {
    TempDir t;
    pbtest::write_file(t / "f", "0123456789");
    auto in = fs::open_regular(t / "f");
    ASSERT_TRUE(in);
    char buf[8];
    struct Case { uint64_t offset; size_t n; std::string want; };
    for (const auto& c : {Case{3, 4, "3456"}, Case{8, 8, "89"}, Case{10, 4, ""}, Case{99, 4, ""}}) {
        auto got = fs::read_at(*in, c.offset, buf, c.n);
        ASSERT_TRUE(got) << c.offset;
        EXPECT_EQ(std::string(buf, *got), c.want) << c.offset;
    }
    auto first = fs::read_some(*in, buf, 2);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::string(buf, *first), "01");
}

TEST(FsStaging, IsPrivateRemovedWhenDroppedAndPlacedWithTheGivenMode) {
    TempDir t;
    std::filesystem::path dropped;
    {
        auto s = fs::Staging::make(t / "instances", ".install-");
        ASSERT_TRUE(s);
        dropped = s->dir();
        EXPECT_EQ(dropped.filename().string().rfind(".install-", 0), 0u);
        if (kModes) {
            EXPECT_EQ(fs::probe(dropped)->mode & 0777, 0700u);
        }
        pbtest::write_file(dropped / "f", "x");
    }
    EXPECT_FALSE(fs::exists(dropped, fs::Follow::No));

    auto s = fs::Staging::make(t / "instances", ".duplicate-");
    ASSERT_TRUE(s);
    pbtest::write_file(s->dir() / "f", "x");
    std::filesystem::create_directory(t / "instances/target");
    ASSERT_TRUE(s->place(t / "instances/target", 0755u));
    EXPECT_EQ(pbtest::read_file(t / "instances/target/f"), "x");
    if (kModes) {
        EXPECT_EQ(fs::probe(t / "instances/target")->mode & 0777, 0755u);
    }
}

// A mark says whether the process that made it still runs: held while its
// object lives, abandoned once it is let go without being removed (as when the
// process ends), gone after remove(). A file of that name that is not a mark
// is no mark.
TEST(FsOwnerMark, TellsALiveOwnerFromAGoneOne) {
    TempDir t;
    std::filesystem::create_directories(t / "w");
    EXPECT_EQ(fs::mark_state(t / "w"), fs::MarkState::None);
    {
        auto mark = fs::OwnerMark::make(t / "w");
        ASSERT_TRUE(mark) << mark.error().to_string();
        EXPECT_EQ(fs::mark_state(t / "w"), fs::MarkState::Held);
        EXPECT_FALSE(fs::OwnerMark::make(t / "w")) << "a folder holds one mark";
    }
    EXPECT_EQ(fs::mark_state(t / "w"), fs::MarkState::Abandoned);
    EXPECT_EQ(fs::mark_state(t / "w"), fs::MarkState::Abandoned) << "looking at a mark does not take it";

    std::filesystem::remove(t / "w" / std::string(fs::kOwnerMarkName));
    auto mark = fs::OwnerMark::make(t / "w");
    ASSERT_TRUE(mark);
    EXPECT_FALSE(mark->remove());
    EXPECT_EQ(fs::mark_state(t / "w"), fs::MarkState::None);
    EXPECT_TRUE(std::filesystem::is_empty(t / "w"));

    // A mark whose text was cut off (empty, a start of it, zeros where a
    // power cut lost it) is abandoned too; other text is not a mark.
    struct Case { std::string content; fs::MarkState state; };
    for (const auto& c : {Case{"pebblehorn owner 12\n", fs::MarkState::Abandoned}, Case{"my notes\n", fs::MarkState::None},
                          Case{"", fs::MarkState::Abandoned}, Case{"pebblehorn ow", fs::MarkState::Abandoned},
                          Case{std::string(20, '\0'), fs::MarkState::Abandoned}}) {
        pbtest::write_file(t / "w" / std::string(fs::kOwnerMarkName), c.content);
        EXPECT_EQ(fs::mark_state(t / "w"), c.state) << c.content;
    }
    std::filesystem::remove(t / "w" / std::string(fs::kOwnerMarkName));
    std::filesystem::create_directories(t / "w" / std::string(fs::kOwnerMarkName));
    EXPECT_EQ(fs::mark_state(t / "w"), fs::MarkState::None);
}

// A marked staging folder holds the mark while it is worked in; what is placed
// does not carry it, and a dropped one goes whole.
TEST(FsStaging, AMarkedFolderIsMarkedUntilPlaced) {
    TempDir t;
    std::filesystem::path dropped;
    {
        auto s = fs::Staging::make_marked(t / "instances", ".install-");
        ASSERT_TRUE(s);
        dropped = s->dir();
        EXPECT_EQ(fs::mark_state(dropped), fs::MarkState::Held);
    }
    EXPECT_FALSE(fs::exists(dropped, fs::Follow::No));

    auto s = fs::Staging::make_marked(t / "instances", ".install-");
    ASSERT_TRUE(s);
    pbtest::write_file(s->dir() / "f", "x");
    std::filesystem::create_directory(t / "instances/target");
    ASSERT_TRUE(s->place(t / "instances/target"));
    EXPECT_EQ(pbtest::names_in(t / "instances/target"), std::vector<std::string>{"f"});
}

TEST(FsRemoveTree, RemovesLinksNotWhatTheyPointAt) {
    TempDir t;
    pbtest::write_file(t / "outside/keep", "x");
    std::filesystem::create_directories(t / "tree/a/b");
    pbtest::write_file(t / "tree/a/b/f", "x");
    std::error_code no_links;  // Wine 8 makes none; the rest holds without one
    std::filesystem::create_directory_symlink(t / "outside", t / "tree/a/to-outside", no_links);
    pbtest::make_fifo(t / "tree/fifo");
    ASSERT_TRUE(fs::remove_tree(t / "tree"));
    EXPECT_FALSE(fs::exists(t / "tree", fs::Follow::No));
    EXPECT_EQ(pbtest::read_file(t / "outside/keep"), "x");
    EXPECT_TRUE(fs::remove_tree(t / "missing"));
}

// What is marked read-only goes with the tree that holds it (a mod's config
// file kept from being reset, a world copied from a disc, a folder a tool
// left at 0555, one its owner cannot even enter), and so does a read-only
// file removed on its own, for a process that permissions bind. Only what is
// removed changes: the folder outside that a link in the tree points at
// keeps its mark, and the folder holding the tree keeps its permissions.
TEST(FsRemoveTree, ReadOnlyEntriesGoToo) {
    TempDir t;
    const auto tree = t / "tree";
    pbtest::write_read_only_game_files(tree);
    pbtest::write_file(t / "outside/keep", "x");
    pbtest::write_file(t / "shot.png", "png");
    pbtest::make_read_only(t / "outside");
    pbtest::make_read_only(t / "shot.png");
    if (kModes) {
        pbtest::write_file(tree / "locked/inside", "x");
        std::filesystem::permissions(tree / "locked", std::filesystem::perms::none);
    }
    std::error_code no_links; // Wine 8 makes none; the rest holds without one
    std::filesystem::create_directory_symlink(t / "outside", tree / "to-outside", no_links);
    const auto before = fs::probe(t.path());
    const bool outside_marked = pbtest::is_read_only(t / "outside"); // Wine keeps no such mark on a folder
    auto answer = pbtest::bound_by_permissions([&] {
        auto st = fs::remove_tree(tree);
        auto err = fs::remove_file(t / "shot.png", fs::ReadOnly::Goes);
        return (st ? "removed" : st.error().to_string()) + ", " + (err ? err.message() : "removed");
    });
    EXPECT_EQ(answer, "removed, removed");
    EXPECT_FALSE(fs::exists(tree, fs::Follow::No));
    EXPECT_FALSE(fs::exists(t / "shot.png", fs::Follow::No));
    EXPECT_EQ(pbtest::is_read_only(t / "outside"), outside_marked);
    EXPECT_EQ(pbtest::read_file(t / "outside/keep"), "x");
    EXPECT_EQ(fs::probe(t.path())->mode, before->mode);
}

// A link in the tree goes itself, or stays (Wine cannot remove one): what it
// points at keeps its read-only marks either way.
TEST(FsRemoveTree, ReadOnlyMarksBehindALinkStay) {
    TempDir t;
    pbtest::write_file(t / "outside/keep.toml", "x");
    std::filesystem::create_directories(t / "tree");
    if (auto why = pbtest::link_folder(t / "outside", t / "tree/linked")) GTEST_SKIP() << *why;
    pbtest::make_read_only(t / "outside/keep.toml");
    pbtest::make_read_only(t / "outside");
    const bool outside_marked = pbtest::is_read_only(t / "outside"); // Wine keeps no such mark on a folder
    auto answer = pbtest::bound_by_permissions([&] {
        auto st = fs::remove_tree(t / "tree");
        return st ? std::string("removed") : st.error().to_string();
    });
    if (!pbtest::under_wine()) {
        EXPECT_EQ(answer, "removed");
    }
    EXPECT_TRUE(pbtest::is_read_only(t / "outside/keep.toml"));
    EXPECT_EQ(pbtest::is_read_only(t / "outside"), outside_marked);
    EXPECT_EQ(pbtest::read_file(t / "outside/keep.toml"), "x");
    pbtest::remove_folder_link(t / "tree/linked");
}

// The read-only mark of a file that stays is its own: on Windows it belongs
// to the file, not to a name, so what is lifted for a removal comes back for
// a second name of the file outside what is removed (an instance copied with
// hard links) and for a file whose removal fails (refused, or held open).
TEST(FsRemoveTree, AReadOnlyFileThatStaysKeepsItsMark) {
    enum class Stays { AsALinkOutside, Refused, HeldOpen };
    struct Case {
        const char* name;
        Stays stays;
        bool whole_tree; // else the file is removed on its own
    };
    for (const auto& c : {Case{"linked outside the tree", Stays::AsALinkOutside, true},
                          Case{"linked elsewhere", Stays::AsALinkOutside, false},
                          Case{"refused in a tree", Stays::Refused, true}, Case{"refused alone", Stays::Refused, false},
                          Case{"held open", Stays::HeldOpen, true}}) {
        SCOPED_TRACE(c.name);
        if (c.stays == Stays::HeldOpen && !pbtest::kWindows) continue; // Linux removes a file in use
        TempDir t;
        const auto tree = t / "A", inside = tree / "config" / "mod.toml", outside = t / "B" / "config" / "mod.toml";
        std::optional<pbtest::Unremovable> held;
        std::optional<pbtest::RemovalRefused> refused;
        if (c.stays == Stays::HeldOpen) held.emplace(inside);
        else pbtest::write_file(inside, "held");
        if (c.stays == Stays::AsALinkOutside) {
            std::filesystem::create_directories(outside.parent_path());
            ASSERT_FALSE(fs::hard_link(inside, outside));
        }
        if (c.stays == Stays::Refused) refused.emplace("mod.toml");
        pbtest::make_read_only(inside);
        std::string answer;
        if (c.whole_tree) {
            auto st = fs::remove_tree(tree);
            answer = st ? "removed" : st.error().to_string();
        } else {
            auto err = fs::remove_file(inside, fs::ReadOnly::Goes);
            answer = err ? err.message() : "removed";
        }
        refused.reset();
        if (c.stays == Stays::AsALinkOutside) {
            EXPECT_EQ(answer, "removed");
            EXPECT_FALSE(fs::exists(c.whole_tree ? tree : inside, fs::Follow::No));
            ASSERT_TRUE(fs::exists(outside, fs::Follow::No));
            EXPECT_TRUE(pbtest::is_read_only(outside));
            EXPECT_EQ(pbtest::read_file(outside), "held");
        } else {
            EXPECT_NE(answer, "removed");
            if (c.whole_tree) {
                EXPECT_EQ(answer.rfind("removing " + fs::path_to_utf8(inside) + ": ", 0), 0u) << answer;
            }
            EXPECT_TRUE(pbtest::is_read_only(inside));
            held.reset();
            EXPECT_EQ(pbtest::read_file(inside), "held");
        }
    }
}

// A marked folder that cannot be emptied keeps its mark, so that a later
// start tries again, and the answer names what stayed and why; the rest goes
// meanwhile. Once nothing holds what stayed, the folder goes whole. What
// stays is held (open on Windows; as root, in a folder of another user's),
// its removal is refused by the system, its look-up fails (a network or
// FUSE file system whose listing tells no kinds: an I/O error, a loop of
// links, access denied), or it is a mount point (the last three wherever the
// tests run, through the file layer's seam).
TEST(FsRemoveMarkedTree, WhatStaysKeepsTheMark) {
    enum class Stays { Held, Refused, LookUpFails, Mounted };
    struct Case {
        const char* name;
        Stays stays;
        int code; // of a look-up
    };
    for (const auto& c : {Case{"held", Stays::Held, 0}, Case{"refused", Stays::Refused, 0},
                          Case{"look-up: I/O error", Stays::LookUpFails, EIO},
                          Case{"look-up: loop of links", Stays::LookUpFails, ELOOP},
                          Case{"look-up: access denied", Stays::LookUpFails, EACCES},
                          Case{"a mount point", Stays::Mounted, 0}}) {
        SCOPED_TRACE(c.name);
        TempDir t;
        const auto dir = t / ".install-4242-Ab12Cd";
        const auto world = dir / "saves" / "World";
        const auto stays = c.stays == Stays::Mounted ? world : world / "level.dat";
        pbtest::write_file(dir / std::string(fs::kOwnerMarkName), "pebblehorn owner 4242\n");
        pbtest::write_file(dir / "mods/a.jar", "jar");
        std::string answer;
        {
            std::optional<pbtest::Unremovable> held;
            std::optional<pbtest::InjectedFault> fault;
            if (c.stays == Stays::Held) {
                held.emplace(stays);
                if (!held->by_owner_too()) continue; // an ordinary Linux user can make nothing its owner cannot remove
            } else {
                pbtest::write_file(world / "level.dat", "level");
            }
            if (c.stays == Stays::Refused) fault.emplace("remove", "level.dat", EACCES);
            if (c.stays == Stays::LookUpFails) fault.emplace("lookup", "level.dat", c.code);
            if (c.stays == Stays::Mounted) fault.emplace("device", "World", EXDEV);
            answer = pbtest::bound_by_permissions([&] {
                auto st = fs::remove_marked_tree(dir);
                return st ? std::string("removed") : st.error().to_string();
            });
        }
        EXPECT_EQ(answer.rfind("removing " + fs::path_to_utf8(stays) + ": ", 0), 0u) << answer;
        if (c.stays == Stays::Mounted) {
            EXPECT_EQ(answer, "removing " + fs::path_to_utf8(stays) + ": " + std::string(fs::kMountedThere));
        }
        EXPECT_EQ(fs::mark_state(dir), fs::MarkState::Abandoned);
        EXPECT_FALSE(fs::exists(dir / "mods", fs::Follow::No));
        EXPECT_EQ(pbtest::read_file(world / "level.dat"), c.stays == Stays::Held ? "held" : "level");
        ASSERT_TRUE(fs::remove_marked_tree(dir));
        EXPECT_FALSE(fs::exists(dir, fs::Follow::No));
    }
}

// A folder that its owner may not enter, list or change (modes taken from an
// archive, a `chmod -R 644`) goes with the tree, whether it is inside the tree
// or the tree's own top folder, for a process that permissions bind; the
// folder holding the tree keeps its mode. (Windows has no such modes.)
TEST(FsRemoveTree, ALockedFolderGoesWhateverItsMode) {
    if (!kModes) GTEST_SKIP() << "no permission bits here";
    for (auto mode : {std::filesystem::perms::none, std::filesystem::perms(0644), std::filesystem::perms(0300)}) {
        for (bool top : {false, true}) {
            for (bool marked : {false, true}) {
                SCOPED_TRACE(fmt::format("{:04o} {} folder, {}", static_cast<unsigned>(mode), top ? "top" : "inner",
                                         marked ? "remove_marked_tree" : "remove_tree"));
                TempDir t;
                const auto tree = t / ".delete-4242-Ab12Cd";
                const auto locked = top ? tree : tree / "saves" / "World";
                pbtest::write_file(tree / "saves/World/level.dat", "level");
                pbtest::write_file(tree / "mods/a.jar", "jar");
                if (marked) pbtest::write_file(tree / std::string(fs::kOwnerMarkName), "pebblehorn owner 4242\n");
                std::filesystem::permissions(locked, mode);
                const auto before = fs::probe(t.path());
                auto answer = pbtest::bound_by_permissions([&] {
                    auto st = marked ? fs::remove_marked_tree(tree) : fs::remove_tree(tree);
                    return st ? std::string("removed") : st.error().to_string();
                });
                EXPECT_EQ(answer, "removed");
                EXPECT_FALSE(fs::exists(tree, fs::Follow::No));
                EXPECT_EQ(fs::probe(t.path())->mode, before->mode);
            }
        }
    }
}

namespace {

// Where a game folder's saves are: on the game folder's own mount, or mounted
// there as a shared folder of the player's is (a folder of the same file
// system bound there) or a memory file system; wherever the tests run, the
// file layer's seam takes the folder as a mount point.
enum class Saves { TakenAsMounted, Bound, Tmpfs };

// The one way the system tells a mount's number while a test row runs
// ("statx", "fdinfo", "handle": see fs::FaultSeam); every way when empty.
std::string g_told_by;
int told_only_by(std::string_view call, const std::filesystem::path& way, const std::filesystem::path&) {
    return call == "mount id" && fs::path_to_utf8(way) != g_told_by ? EIO : 0;
}

// Makes an instance's folder `tree` in `t` with its saves mounted so (a world
// with a read-only file and folder, also on the mount), removes the tree, or
// with `saves_only` the saves folder alone, and says what the removal
// answered and left: the entries of the tree and its game folder, and what
// the saves folder held before and after. With `told_by`, the system tells
// the mounts' numbers only that way, and a look-up of an entry that is not
// there fails first.
pb::Json remove_around_saves(const std::filesystem::path& t, Saves saves, bool saves_only,
                             const std::string& told_by = {}) {
    const auto tree = t / "tree", game = tree / ".minecraft", mounted = game / "saves";
    pbtest::write_file(tree / "instance.json", "{}");
    pbtest::write_file(game / "mods/a.jar", "jar");
    std::filesystem::create_directories(mounted);
    auto world = mounted;
    std::optional<std::string> why_not;
    if (saves == Saves::Bound) {
        world = t / "shared";
        std::filesystem::create_directories(world);
        why_not = pbtest::bind_mount(world, mounted);
    }
    if (saves == Saves::Tmpfs) why_not = pbtest::mount_tmpfs(mounted);
    if (why_not) return {{"mounted", *why_not}};
    pbtest::write_file(world / "World/level.dat", "level");
    pbtest::write_file(world / "World/region/r.0.0.mca", "region");
    pbtest::make_read_only(world / "World/level.dat");
    pbtest::make_read_only(world / "World/region");
    const auto before = pbtest::contents_of(mounted);
    std::optional<pbtest::InjectedFault> taken;
    if (saves == Saves::TakenAsMounted) taken.emplace("device", "saves", EXDEV);
    if (!told_by.empty()) {
        g_told_by = told_by;
        fs::set_fault_seam(told_only_by);
        if (fs::mount_of(t / "missing") || fs::mount_of(t / "missing" / "saves", fs::Follow::Yes))
            return {{"mounted", "a missing entry has a mount"}};
    }
    auto st = fs::remove_tree(saves_only ? mounted : tree);
    if (!told_by.empty()) fs::set_fault_seam(nullptr);
    taken.reset();
    return {{"answer", st ? std::string("removed") : st.error().to_string()},
            {"tree", fs::exists(tree) ? pbtest::names_in(tree) : std::vector<std::string>{}},
            {"game", fs::exists(game) ? pbtest::names_in(game) : std::vector<std::string>{}},
            {"before", before},
            {"after", pbtest::contents_of(mounted)}};
}

} // namespace

// A removal never enters a folder mounted inside what it removes, nor a
// folder that is itself a mount point: everything else goes, and the mount
// point stays with all it holds, its read-only files and folders as they
// were; the answer names it. Mounts are made in a mount namespace of the
// test's own: root's (as root) and a user namespace's (where the system
// allows one). Where the system tells mounts' numbers one way only (an older
// kernel, a sandbox), that way tells them, also after an ordinary look-up
// that failed.
TEST(FsRemoveTree, NeverEntersAMountPoint) {
    struct Case {
        const char* name;
        Saves saves;
        std::optional<pbtest::MountSpace> space; // none: here, through the seam
        std::string told_by;                     // the one way mounts' numbers are told (empty: all)
    };
    using pbtest::MountSpace;
    for (const auto& c : {Case{"taken as a mount point", Saves::TakenAsMounted, std::nullopt},
                          Case{"bound, root", Saves::Bound, MountSpace::Root},
                          Case{"tmpfs, root", Saves::Tmpfs, MountSpace::Root},
                          Case{"bound, user namespace", Saves::Bound, MountSpace::User},
                          Case{"tmpfs, user namespace", Saves::Tmpfs, MountSpace::User},
                          Case{"bound, root, numbers by statx only", Saves::Bound, MountSpace::Root, "statx"},
                          Case{"bound, user namespace, numbers by statx only", Saves::Bound, MountSpace::User, "statx"},
                          Case{"bound, root, numbers by /proc only", Saves::Bound, MountSpace::Root, "fdinfo"},
                          Case{"bound, root, numbers by file handles only", Saves::Bound, MountSpace::Root,
                               "handle"}}) {
        for (bool saves_only : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (saves_only ? ", the saves folder removed" : ", the tree removed"));
            TempDir t;
            pb::Json got;
            if (!c.space) {
                got = remove_around_saves(t.path(), c.saves, saves_only);
            } else {
                auto run = pbtest::in_mount_space(
                    *c.space, [&] { return remove_around_saves(t.path(), c.saves, saves_only, c.told_by).dump(); });
                if (run.skipped) {
                    std::cout << "(row \"" << c.name << "\" not run here: " << *run.skipped << ")\n";
                    continue;
                }
                got = pb::Json::parse(run.answer, nullptr, false);
            }
            ASSERT_TRUE(got.is_object() && !got.contains("mounted")) << got.dump();
            const auto saves = t / "tree" / ".minecraft" / "saves";
            EXPECT_EQ(got["answer"], "removing " + fs::path_to_utf8(saves) + ": " + std::string(fs::kMountedThere));
            EXPECT_EQ(got["tree"],
                      saves_only ? pb::Json::array({".minecraft", "instance.json"}) : pb::Json::array({".minecraft"}));
            EXPECT_EQ(got["game"], saves_only ? pb::Json::array({"mods", "saves"}) : pb::Json::array({"saves"}));
            EXPECT_EQ(got["after"], got["before"]);
            EXPECT_EQ(got["before"].size(), 4u) << got["before"].dump();
            if (c.saves == Saves::Bound) {
                EXPECT_EQ(pbtest::contents_of(t / "shared"), got["before"].get<std::vector<std::string>>());
            }
        }
    }
}

TEST(FsLock, ASecondHolderIsRefusedUntilTheFirstGoes) {
    TempDir t;
    auto first = fs::try_lock_exclusive(t.path());
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->valid());
    auto second = fs::try_lock_exclusive(t.path());
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->valid());
    first->reset();
    auto third = fs::try_lock_exclusive(t.path());
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->valid());
}
