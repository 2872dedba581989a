// A content update cut off at any step (the runner's --kill-at) ends, after
// the next start, with the instance's old files or its new ones, and its
// record listing exactly those. The same where the mods folder lies on
// another file system (a folder of elsewhere bound there, as root and in a
// user namespace; a link to a memory file system, under Wine too), which the
// files reach through a folder of the install's own inside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "fake_catalogue.hpp"
#include "support/https_server.hpp"
#include "support/mounts.hpp"
#include "support/runner_session.hpp"
#include "support/testing.hpp"

namespace {

namespace fs = std::filesystem;
using pb::Json;
using pbtest::MountSpace;

const fs::path kMods = "instances/cut/.minecraft/mods";

// What the instance holds in mods/ ("<name>: <text>" for a file, "<name>/"
// for a folder, hidden ones too) and what its record lists ("<file>
// <project> <version>"), both sorted; and the data folder's leftovers.
Json state_of(const fs::path& home) {
    Json out;
    std::vector<std::string> files;
    for (const auto& name : pbtest::names_in(home / kMods)) {
        auto p = home / kMods / name;
        files.push_back(fs::is_directory(fs::symlink_status(p)) ? name + "/" : name + ": " + pbtest::read_file(p));
    }
    out["files"] = files;
    std::vector<std::string> listed;
    auto record = Json::parse(pbtest::read_file(home / "instances/cut/instance.json"), nullptr, false);
    if (record.is_object())
        for (const auto& e : record["content"])
            listed.push_back(e["filename"].get<std::string>() + " " + e.value("projectId", Json("-")).dump() + " " +
                             e.value("versionId", Json("-")).dump());
    std::sort(listed.begin(), listed.end());
    out["listed"] = listed;
    auto folders = pbtest::instance_folders(home);
    folders.erase("cut");
    out["left"] = folders;
    return out;
}

Json expected(const char* root, const char* lib) {
    Json out;
    out["files"] = {std::string("lib-") + lib + ".jar: jar of L" + lib, std::string("root-") + root + ".jar: jar of R" + root};
    out["listed"] = {std::string("lib-") + lib + ".jar \"lib\" \"L" + lib + "\"",
                     std::string("root-") + root + ".jar \"root\" \"R" + root + "\""};
    out["left"] = Json::array();
    return out;
}

// Where mods/ is: the instance's own folder; a folder of elsewhere bound
// there (in a mount namespace of `space`); or a link (under Wine a Unix link,
// as a junction shows there) to a folder on another file system.
enum class Mods { Own, Bound, Linked };
struct Layout {
    const char* name;
    Mods mods;
    std::optional<MountSpace> space;
};

// A folder on another file system than the test's temporary folders (a
// memory file system), or none here.
std::optional<fs::path> other_file_system() {
    const fs::path shm = pbtest::under_wine() ? fs::path("Z:/dev/shm") : fs::path("/dev/shm");
    std::error_code ec;
    if (!fs::is_directory(shm, ec)) return std::nullopt;
    auto dir = shm / ("pbtest-cut-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    if (!fs::create_directory(dir, ec)) return std::nullopt;
    return dir;
}

// Root 1 with Lib 1, updated to Root 2, which requires Lib 2: one update that
// replaces two files by files of other names.
class CutUpdate : public ::testing::Test {
public:
    // The steps of the update before its moves, its moves, or the steps
    // after them.
    enum class Steps { Before, Moves, After };

protected:
    void SetUp() override {
        cat.project("root", "Root");
        cat.project("lib", "Lib");
        for (const char* n : {"1", "2"}) {
            const std::string l = std::string("L") + n, r = std::string("R") + n;
            cat.version({.id = l, .project = "lib", .number = n, .filename = std::string("lib-") + n + ".jar"});
            cat.version({.id = r, .project = "root", .number = n, .deps = {pbtest::dep("required", nullptr, l.c_str())},
                         .filename = std::string("root-") + n + ".jar"});
        }
        made = pbtest::call_cmd(opts(base.path()), "create_instance",
                                {{"name", "Cut"}, {"gameVersion", "1.21.1"}, {"loader", "fabric"}});
        installed = pbtest::call_cmd(opts(base.path()), "modrinth_install", {{"instance", "cut"}, {"versionId", "R1"}});
    }

    pbtest::RunnerOptions opts(const fs::path& home, const std::string& kill_at = {}) {
        pbtest::RunnerOptions o{home, server.runner_args(), {}};
        if (!kill_at.empty()) o.extra_args.insert(o.extra_args.end(), {"--kill-at", kill_at});
        return o;
    }

    // A copy of the data folder holding the instance with Root 1, its mods
    // folder bound from `outside` where the layout says so.
    std::optional<std::string> prepare(const Layout& layout, const fs::path& home, const fs::path& outside) {
        for (const auto& e : fs::directory_iterator(base.path()))
            fs::copy(e.path(), home / e.path().filename(), fs::copy_options::recursive);
        if (layout.mods == Mods::Own) return std::nullopt;
        fs::copy(home / kMods, outside, fs::copy_options::recursive);
        fs::remove_all(home / kMods);
        if (layout.mods == Mods::Linked) return pbtest::link_folder(outside, home / kMods);
        fs::create_directories(home / kMods);
        return pbtest::bind_mount(outside, home / kMods);
    }

    // The update cut off at `kill_at`, then a plain start, then (`again`) the
    // update once more: whether it was cut, and the state after each.
    Json round(const Layout& layout, const std::string& kill_at, bool again) {
        pbtest::TempDir home, temp;
        auto outside = temp.path();
        if (layout.mods == Mods::Linked) {
            auto other = other_file_system();
            if (!other) return {{"skipped", "no folder of another file system here"}};
            outside = *other;
        }
        struct Gone {
            fs::path dir;
            ~Gone() {
                std::error_code ec;
                fs::remove_all(dir, ec);
            }
        } gone{layout.mods == Mods::Linked ? outside : fs::path()};
        if (auto why = prepare(layout, home.path(), outside)) return {{"mounted", *why}};
        Json out;
        const auto update = pbtest::invocation(1, "modrinth_install", {{"instance", "cut"}, {"versionId", "R2"}});
        auto cut = pbtest::run_cmd(opts(home.path(), kill_at), {update});
        out["cut"] = cut.reply(1) == nullptr;
        if (cut.reply(1) && !cut.reply(1)->contains("ok")) out["cut_answer"] = *cut.reply(1);
        auto started = pbtest::run_cmd(opts(home.path()), {pbtest::invocation(1, "list_instances")});
        out["started"] = state_of(home.path());
        out["start_said"] = started.stderr_text;
        if (again) {
            auto next = pbtest::call_cmd(opts(home.path()), "modrinth_install", {{"instance", "cut"}, {"versionId", "R2"}});
            out["again"] = next.contains("ok") ? state_of(home.path()) : next;
        }
        if (layout.mods != Mods::Own) out["outside"] = pbtest::names_in(outside);
        if (layout.mods == Mods::Linked) pbtest::remove_folder_link(home.path() / kMods);
        return out;
    }

    // Those steps of the update, and the set each cut ends with.
    void every_step(const Layout& layout, Steps steps) {
        ASSERT_EQ(made.value("ok", Json())["id"], "cut") << made;
        ASSERT_TRUE(installed.contains("ok")) << installed;
        const bool sides = layout.mods != Mods::Own;
        struct Row {
            std::string kill_at;
            bool cut;        // whether the runner is cut off there
            const char* set; // "old" or "new" after the next start
            bool again = false; // the update is made once more after that start
        };
        std::vector<Row> rows = {
            {"staging-made", true, "old"},
            {"content-install-prepared", sides, sides ? "old" : "new", true},
            {"content-install-staged", sides, sides ? "old" : "new"},
            {"content-install-committed", true, "new"},
        };
        // Two files out of the way, two in: four moves, and no fifth.
        for (int n = 1; n <= 5; ++n)
            rows.push_back({"content-install-moved-" + std::to_string(n), n <= 4, "new", n == 2});
        for (const char* after : {"content-install-saved", "content-install-sides-removed", "staging-emptied"})
            rows.push_back({after, true, "new", std::string_view(after) == "staging-emptied"});
        const Json old_set = expected("1", "1"), new_set = expected("2", "2");
        std::erase_if(rows, [&](const Row& r) {
            const bool move = r.kill_at.starts_with("content-install-moved-");
            const bool before = !move && (r.set == std::string("old") || r.kill_at == "content-install-committed");
            return (steps == Steps::Moves) != move || (steps == Steps::Before && !before) ||
                   (steps == Steps::After && before);
        });
        for (const auto& r : rows) {
            SCOPED_TRACE(r.kill_at);
            std::optional<Json> got;
            if (!layout.space) {
                got = round(layout, r.kill_at, r.again);
            } else {
                auto run = pbtest::in_mount_space(*layout.space, [&] { return round(layout, r.kill_at, r.again).dump(); });
                if (run.skipped) {
                    std::cout << "(layout \"" << layout.name << "\" not run here: " << *run.skipped << ")\n";
                    return;
                }
                got = Json::parse(run.answer, nullptr, false);
            }
            if (got->contains("skipped")) {
                std::cout << "(layout \"" << layout.name << "\" not run here: " << (*got)["skipped"] << ")\n";
                return;
            }
            ASSERT_TRUE(got->is_object() && !got->contains("mounted")) << got->dump();
            EXPECT_EQ((*got)["cut"], r.cut) << got->dump();
            EXPECT_FALSE(got->contains("cut_answer")) << got->dump();
            EXPECT_EQ((*got)["started"], std::string(r.set) == "old" ? old_set : new_set)
                << "start said: " << (*got)["start_said"].get<std::string>();
            if (r.again) {
                EXPECT_EQ((*got)["again"], new_set);
            }
            if (layout.mods != Mods::Own) {
                const bool now_new = r.again || std::string(r.set) == "new";
                EXPECT_EQ((*got)["outside"], now_new ? Json({"lib-2.jar", "root-2.jar"}) : Json({"lib-1.jar", "root-1.jar"}));
            }
        }
    }

    pbtest::HttpsServer server;
    pbtest::FakeCatalogue cat{server};
    pbtest::TempDir base;
    Json made, installed;
};

// Each layout, each part of the update's steps: a test of its own, so each
// stays short on a busy machine.
struct StepsOf {
    Layout layout;
    CutUpdate::Steps steps;
    const char* name;
};
void PrintTo(const StepsOf& s, std::ostream* os) { *os << s.name; }
class CutUpdateSteps : public CutUpdate, public ::testing::WithParamInterface<StepsOf> {};

TEST_P(CutUpdateSteps, EveryCutEndsWithTheOldFilesOrTheNew) { every_step(GetParam().layout, GetParam().steps); }

const Layout kOwn = {"mods in the instance", Mods::Own, std::nullopt},
             kBoundAsRoot = {"mods bound from elsewhere, root", Mods::Bound, MountSpace::Root},
             kBoundInAUserNamespace = {"mods bound from elsewhere, user namespace", Mods::Bound, MountSpace::User},
             kLinked = {"mods linked to another file system", Mods::Linked, std::nullopt};
using Steps = CutUpdate::Steps;

INSTANTIATE_TEST_SUITE_P(
    Layouts, CutUpdateSteps,
    ::testing::Values(StepsOf{kOwn, Steps::Before, "BeforeTheMoves"}, StepsOf{kOwn, Steps::Moves, "BetweenTheMoves"},
                      StepsOf{kOwn, Steps::After, "AfterTheMoves"},
                      StepsOf{kBoundAsRoot, Steps::Before, "BeforeTheMovesModsBoundAsRoot"},
                      StepsOf{kBoundAsRoot, Steps::Moves, "BetweenTheMovesModsBoundAsRoot"},
                      StepsOf{kBoundAsRoot, Steps::After, "AfterTheMovesModsBoundAsRoot"},
                      StepsOf{kBoundInAUserNamespace, Steps::Before, "BeforeTheMovesModsBoundInAUserNamespace"},
                      StepsOf{kBoundInAUserNamespace, Steps::Moves, "BetweenTheMovesModsBoundInAUserNamespace"},
                      StepsOf{kBoundInAUserNamespace, Steps::After, "AfterTheMovesModsBoundInAUserNamespace"},
                      StepsOf{kLinked, Steps::Before, "BeforeTheMovesModsLinkedToAnotherFileSystem"},
                      StepsOf{kLinked, Steps::Moves, "BetweenTheMovesModsLinkedToAnotherFileSystem"},
                      StepsOf{kLinked, Steps::After, "AfterTheMovesModsLinkedToAnotherFileSystem"}),
    [](const ::testing::TestParamInfo<StepsOf>& info) { return std::string(info.param.name); });

// An update cut off after its first move that the next start cannot finish
// (a folder of the player's has since appeared where the new file goes) is
// undone by that start: the old files are back and listed, the player's
// folder keeps what it holds, and the start says why.
TEST_F(CutUpdate, ACutUpdateThatCannotBeFinishedIsUndoneAtTheStart) {
    ASSERT_TRUE(installed.contains("ok")) << installed;
    pbtest::TempDir home, outside;
    ASSERT_EQ(prepare({"plain", Mods::Own, std::nullopt}, home.path(), outside.path()), std::nullopt);
    auto cut = pbtest::run_cmd(opts(home.path(), "content-install-moved-1"),
                               {pbtest::invocation(1, "modrinth_install", {{"instance", "cut"}, {"versionId", "R2"}})});
    ASSERT_EQ(cut.reply(1), nullptr) << "the runner was not cut off: " << cut.stderr_text;
    pbtest::write_file(home.path() / kMods / "root-2.jar" / "notes.txt", "the player's");

    auto started = pbtest::run_cmd(opts(home.path()), {pbtest::invocation(1, "list_instances")});
    Json want = expected("1", "1");
    want["files"].push_back("root-2.jar/");
    std::sort(want["files"].begin(), want["files"].end());
    EXPECT_EQ(state_of(home.path()), want);
    EXPECT_EQ(pbtest::read_file(home.path() / kMods / "root-2.jar" / "notes.txt"), "the player's");
    EXPECT_NE(started.stderr_text.find("could not be finished and was undone: placing " +
                                       pb::fs::path_to_utf8((home.path() / kMods / "root-2.jar").make_preferred())),
              std::string::npos)
        << started.stderr_text;
}

} // namespace
