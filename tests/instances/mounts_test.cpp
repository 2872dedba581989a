// A folder mounted inside an instance (a saves folder shared between
// instances with a bind mount, a network or cloud drive, a memory file
// system) is never entered by a delete, by the start-up sweep that finishes
// one, or by the removal of content that is itself a mount point: it keeps
// everything it holds, and the answer names it. Mounts are made in a mount
// namespace of the test's own, root's (as root) and a user namespace's;
// wherever the tests run, the runner's --mount-point takes a folder as one.
#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <set>

#include "core/fs.hpp"
#include "helpers.hpp"
#include "support/mounts.hpp"
#include "support/permissions.hpp"
#include "support/runner_session.hpp"

using namespace itest;
using pbtest::MountSpace;
using pbtest::TempDir;

namespace {

enum class How { TakenAsMounted, Bound, Tmpfs };

struct Where {
    const char* name;
    How how;
    std::optional<MountSpace> space; // none: no mount, the runner's --mount-point
};

constexpr Where kEveryWay[] = {{"taken as a mount point", How::TakenAsMounted, std::nullopt},
                               {"a folder bound there, root", How::Bound, MountSpace::Root},
                               {"tmpfs, root", How::Tmpfs, MountSpace::Root},
                               {"a folder bound there, user namespace", How::Bound, MountSpace::User},
                               {"tmpfs, user namespace", How::Tmpfs, MountSpace::User}};

// Makes the folder `at` a mount point as `where` says; the folder whose
// files then show at `at` (the player's own folder `outside` when one is
// bound there), or why the mount failed.
Json mount_there(const Where& where, const fs::path& outside, const fs::path& at) {
    fs::create_directories(at);
    std::optional<std::string> why_not;
    if (where.how == How::Bound) {
        fs::create_directories(outside);
        why_not = pbtest::bind_mount(outside, at);
    }
    if (where.how == How::Tmpfs) why_not = pbtest::mount_tmpfs(at);
    if (why_not) return {{"mounted", *why_not}};
    return pb::fs::path_to_utf8(where.how == How::Bound ? outside : at);
}

// Runs `body` where `where` can mount; none when it cannot be here (said).
std::optional<Json> run_where(const Where& where, const std::function<Json()>& body) {
    if (!where.space) return body();
    auto run = pbtest::in_mount_space(*where.space, [&] { return body().dump(); });
    if (run.skipped) {
        std::cout << "(row \"" << where.name << "\" not run here: " << *run.skipped << ")\n";
        return std::nullopt;
    }
    return Json::parse(run.answer, nullptr, false);
}

// A world of the player's with a read-only file and folder.
void write_world(const fs::path& saves) {
    pbtest::write_file(saves / "World/level.dat", "level");
    pbtest::write_file(saves / "World/region/r.0.0.mca", "region");
    pbtest::make_read_only(saves / "World/level.dat");
    pbtest::make_read_only(saves / "World/region");
}

} // namespace

// The delete answers an error naming the mount point and saying that what
// is left goes once it is unmounted, and the instance has left the list;
// what is left of it stays marked. Every later start leaves
// the mount point as it is, also what was added to it since; once it is
// unmounted, the next start removes what is left.
TEST(InstanceMounts, ADeleteLeavesAFolderMountedInsideTheInstanceWhole) {
    for (const auto& where : kEveryWay) {
        SCOPED_TRACE(where.name);
        TempDir home, outside;
        const auto saves = game_dir(home, "world") / "saves";
        const std::vector<std::string> seam =
            where.space ? std::vector<std::string>{} : std::vector<std::string>{"--mount-point", "saves"};
        auto got = run_where(where, [&]() -> Json {
            write_instance(home, "world");
            write_instance(home, "other");
            pbtest::write_file(game_dir(home, "world") / "mods/a.jar", "jar");
            auto files = mount_there(where, outside / "shared", saves);
            if (!files.is_string()) return files;
            const auto world = pb::fs::path_from_utf8(files.get<std::string>());
            write_world(world);
            Json out;
            out["before"] = pbtest::contents_of(saves);
            auto deleted =
                pbtest::run_cmd({home.path(), seam}, {invocation(1, "delete_instance", Json({{"id", "world"}}))});
            out["answer"] = deleted.reply(1) ? *deleted.reply(1) : Json(deleted.stderr_text);
            std::set<std::string> left = pbtest::instance_folders(home.path());
            left.erase("other");
            if (left.size() != 1) return {{"left", left}};
            const auto aside = home / "instances" / *left.begin();
            out["aside"] = *left.begin();
            out["mark"] = pb::fs::mark_state(aside) == pb::fs::MarkState::Abandoned;
            auto listed = pbtest::run_cmd({home.path(), seam}, {invocation(1, "list_instances")});
            out["listed"] = Json::array();
            if (listed.reply(1) && listed.reply(1)->contains("ok"))
                for (const auto& i : listed.reply(1)->at("ok")) out["listed"].push_back(i["id"]);
            // Added since, through the mount point where it is now (or the player's own folder).
            const auto saves_now = where.how == How::Bound ? world : aside / ".minecraft/saves";
            pbtest::write_file(saves_now / "World/added-since.dat", "new");
            auto started = pbtest::run_cmd({home.path(), seam}, {invocation(1, "list_instances")});
            out["later_start"] = started.stderr_text;
            out["after"] = pbtest::contents_of(aside / ".minecraft/saves");
            if (where.space) {
                if (auto why = pbtest::unmount(aside / ".minecraft/saves")) return {{"unmounted", *why}};
            }
            (void)pbtest::run_cmd({home.path()}, {invocation(1, "list_instances")});
            out["finally"] = pbtest::instance_folders(home.path());
            return out;
        });
        if (!got) continue;
        if (!got->contains("answer") || !(*got)["answer"].contains("err")) {
            ADD_FAILURE() << "the delete answered no error, or left no folder: " << got->dump();
            continue;
        }
        const auto aside = home / "instances" / (*got)["aside"].get<std::string>();
        std::string answer = (*got)["answer"]["err"];
        // What is left goes only once nothing is mounted there, and the answer says so.
        EXPECT_EQ(answer, "The instance was deleted; what is left of it goes at the first start after the folder "
                          "mounted in it is unmounted: removing " +
                              pb::fs::path_to_utf8(aside / ".minecraft" / "saves") + ": " +
                              std::string(pb::fs::kMountedThere))
            << answer;
        EXPECT_EQ((*got)["aside"].get<std::string>().rfind(".delete-", 0), 0u);
        EXPECT_TRUE((*got)["mark"].get<bool>());
        EXPECT_EQ((*got)["listed"], Json::array({"other"}));
        EXPECT_NE((*got)["later_start"].get<std::string>().find(pb::fs::path_to_utf8(aside / ".minecraft" / "saves") +
                                                                ": " + std::string(pb::fs::kMountedThere)),
                  std::string::npos)
            << (*got)["later_start"];
        auto expected = (*got)["before"].get<std::vector<std::string>>();
        EXPECT_EQ(expected.size(), 4u);
        expected.push_back(pb::fs::path_to_utf8(fs::path("World") / "added-since.dat") + " 644: new");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ((*got)["after"].get<std::vector<std::string>>(), expected);
        if (where.how == How::Bound) {
            EXPECT_EQ(pbtest::contents_of(outside / "shared"), expected);
        }
        EXPECT_EQ((*got)["finally"], Json::array({"other"}));
    }
}

// A resource pack that is a folder mounted in place (a pack folder shared
// between instances) is not removed: the removal answers an error naming it,
// the pack stays listed, and nothing on the mount changes.
TEST(InstanceMounts, ARemovedPackThatIsAMountPointStaysWhole) {
    for (const auto& where : {kEveryWay[0], kEveryWay[1], kEveryWay[4]}) {
        SCOPED_TRACE(where.name);
        TempDir home, outside;
        const auto pack = game_dir(home, "a") / "resourcepacks" / "Shared Pack";
        const std::vector<std::string> seam =
            where.space ? std::vector<std::string>{} : std::vector<std::string>{"--mount-point", "Shared Pack"};
        const auto listed = Json::array({Json(
            {{"kind", "resourcepack"}, {"filename", "Shared Pack"}, {"title", "Shared Pack"}, {"enabled", true}})});
        auto got = run_where(where, [&]() -> Json {
            write_instance(home, "a", Json({{"content", listed}}));
            auto files = mount_there(where, outside / "pack", pack);
            if (!files.is_string()) return files;
            const auto in = pb::fs::path_from_utf8(files.get<std::string>());
            pbtest::write_file(in / "pack.mcmeta", "{}");
            pbtest::write_file(in / "assets/minecraft/textures/block/stone.png", "png");
            pbtest::make_read_only(in / "assets/minecraft/textures/block");
            Json out;
            out["before"] = pbtest::contents_of(pack);
            out["answer"] = pbtest::call_cmd({home.path(), seam}, "remove_content",
                                             {{"id", "a"}, {"kind", "resourcepack"}, {"filename", "Shared Pack"}});
            out["after"] = pbtest::contents_of(pack);
            out["content"] = stored(home, "a")["content"];
            return out;
        });
        if (!got) continue;
        EXPECT_EQ((*got)["answer"].value("err", (*got)["answer"].dump()),
                  "removing " + pb::fs::path_to_utf8(pack) + ": " + std::string(pb::fs::kMountedThere));
        EXPECT_EQ((*got)["after"], (*got)["before"]);
        EXPECT_EQ((*got)["before"].size(), 6u) << (*got)["before"].dump();
        EXPECT_EQ((*got)["content"], listed);
    }
}

// An instance whose own folder is a mount point (an instance kept on another
// drive and mounted in place) is not deleted: the delete answers an error
// naming it, the instance stays listed, and not even a mark is written into it.
TEST(InstanceMounts, AnInstanceFolderThatIsAMountPointIsLeftAsItIs) {
    for (const auto& where : {kEveryWay[0], kEveryWay[1], kEveryWay[4]}) {
        SCOPED_TRACE(where.name);
        TempDir home, outside;
        const auto dir = home / "instances" / "world";
        const std::vector<std::string> seam =
            where.space ? std::vector<std::string>{} : std::vector<std::string>{"--mount-point", "world"};
        auto got = run_where(where, [&]() -> Json {
            auto files = mount_there(where, outside / "world", dir);
            if (!files.is_string()) return files;
            write_instance(home, "world");
            write_world(game_dir(home, "world") / "saves");
            Json out;
            out["before"] = pbtest::contents_of(dir);
            auto deleted =
                pbtest::run_cmd({home.path(), seam}, {invocation(1, "delete_instance", Json({{"id", "world"}}))});
            out["answer"] = deleted.reply(1) ? *deleted.reply(1) : Json(deleted.stderr_text);
            out["after"] = pbtest::contents_of(dir);
            out["folders"] = pbtest::instance_folders(home.path());
            return out;
        });
        if (!got) continue;
        EXPECT_EQ((*got)["answer"].value("err", (*got)["answer"].dump()),
                  "deleting " + pb::fs::path_to_utf8(dir) + ": " + std::string(pb::fs::kMountedThere));
        EXPECT_EQ((*got)["after"], (*got)["before"]);
        EXPECT_EQ((*got)["folders"], Json::array({"world"}));
    }
}

// What an ended process left of a deleted instance holds a mount whose file
// system does not answer (a network share whose server is gone; here a FUSE
// mount whose daemon is stopped): the next start answers at once all the
// same, naming the mount point it left, and removes the rest.
TEST(InstanceMounts, AStartIsNotHeldByAMountThatDoesNotAnswer) {
    for (auto space : {MountSpace::Root, MountSpace::User}) {
        SCOPED_TRACE(pbtest::to_string(space));
        TempDir home, outside;
        const auto left = home / "instances" / ".delete-2000000000-Ab12Cd", saves = left / ".minecraft" / "saves";
        auto run = pbtest::in_mount_space(space, [&]() -> std::string {
            pbtest::write_file(left / ".pebblehorn-owner", "pebblehorn owner 2000000000\n");
            pbtest::write_file(left / ".minecraft/mods/a.jar", "jar");
            pbtest::write_file(outside / "World/level.dat", "level");
            fs::create_directories(saves);
            auto fuse = pbtest::mount_stopped_fuse(outside.path(), saves);
            if (fuse.daemon < 0) return Json({{"skip", fuse.why_not}}).dump();
            auto start = std::async(std::launch::async,
                                    [&] { return pbtest::run_cmd({home.path()}, {invocation(1, "list_instances")}); });
            // Generous: a start that waits for the mount waits for ever.
            const bool answered = start.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            pbtest::end_fuse(fuse); // what waits for the mount fails now
            auto started = start.get();
            Json out{{"answered in time", answered},
                     {"reply", started.reply(1) ? *started.reply(1) : Json()},
                     {"said", started.stderr_text}};
            (void)pbtest::unmount(saves);
            out["left"] = pbtest::names_in(left / ".minecraft");
            return out.dump();
        });
        if (run.skipped) {
            std::cout << "(not run here: " << *run.skipped << ")\n";
            continue;
        }
        auto got = Json::parse(run.answer, nullptr, false);
        if (got.contains("skip")) {
            std::cout << "(not run here: " << got["skip"].get<std::string>() << ")\n";
            continue;
        }
        EXPECT_TRUE(got["answered in time"].get<bool>()) << got.dump();
        EXPECT_EQ(got["reply"]["ok"], Json::array());
        EXPECT_NE(got["said"].get<std::string>().find(pb::fs::path_to_utf8(saves) + ": " +
                                                      std::string(pb::fs::kMountedThere)),
                  std::string::npos)
            << got["said"];
        EXPECT_EQ(got["left"], Json::array({"saves"}));
    }
}
