// import_instance through the command runner: what is copied, what is left
// out, what the catalogue recognises, and the summary on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>
#include <set>
#include <thread>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "fake_launchers.hpp"
#include "modrinth/fake_catalogue.hpp"
#include "support/https_server.hpp"
#include "support/runner_session.hpp"

using pb::Json;
using namespace imtest;

namespace {

// Every regular file below a folder, as paths relative to it.
std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file() || it->is_symlink()) continue;
        auto rel = pb::fs::path_to_utf8(fs::relative(it->path(), root));
        std::replace(rel.begin(), rel.end(), '\\', '/');
        out.insert(rel);
    }
    return out;
}

Json request(const fs::path& game, Json include, const std::string& name = "Imported pack") {
    return {{"gameDir", pb::fs::path_to_utf8(game)}, {"name", name},          {"gameVersion", "1.21.1"},
            {"loader", "fabric"},       {"loaderVersion", "0.16.9"}, {"include", std::move(include)}};
}

struct Session {
    pbtest::TempDir data;
    pbtest::HttpsServer server;
    pbtest::FakeCatalogue cat{server};
    pbtest::RunResult run(const std::vector<Json>& calls) {
        return pbtest::run_cmd({data.path(), server.runner_args(), {}}, calls);
    }
    pbtest::RunResult import(const Json& req) { return run({invocation(1, "import_instance", {{"request", req}})}); }
    static Json invocation(int id, const std::string& cmd, const Json& args) {
        return Json({{"id", id}, {"cmd", cmd}, {"args", args}});
    }
};

std::vector<std::string> stderr_lines(const pbtest::RunResult& r) {
    std::vector<std::string> out;
    std::istringstream in(r.stderr_text);
    for (std::string l; std::getline(in, l);)
        if (l.rfind("[import]", 0) == 0) out.push_back(l);
    return out;
}

// What the instances folder holds besides the trash: instance folders and any
// private copy left behind.
std::set<std::string> instances_folder(const fs::path& data) {
    std::set<std::string> out;
    if (!fs::exists(data / "instances")) return out;
    for (const auto& e : fs::directory_iterator(data / "instances"))
        if (e.path().filename() != ".trash") out.insert(e.path().filename().string());
    return out;
}

// The catalogue's hash lookup answers (knowing nothing) only once the gate opens.
// `files` one-byte region files spread over `worlds` worlds, and mods/a.jar.
void write_worlds_and_a_mod(const fs::path& src, int files, int worlds) {
    for (int i = 0; i < files; ++i)
        pbtest::write_file(src / ("saves/World " + std::to_string(i % worlds) + "/region/r." + std::to_string(i) + ".mca"), "r");
    pbtest::write_file(src / "mods/a.jar", "jar");
}

void hold_lookup(Session& s, pbtest::Gate& gate) {
    s.server.route("POST", "/v2/version_files", [&gate](const pbtest::HttpRequest&) {
        gate.wait();
        return pbtest::Reply::json("{}");
    });
}

const std::regex kCopiedLine(R"(\[import\] copied (\d+)/(\d+) files in [0-9.]+(s|ms|µs|ns))");

} // namespace

TEST(ImportInstance, CopiesTheAskedCategoriesLeavesOutTheRestAndRecognisesKnownMods) {
    Session s;
    auto known = s.cat.version({.id = "sodium-v1", .project = "sodium", .number = "0.6.0", .filename = "sodium.jar",
                                .content = "the sodium jar", .name = "Sodium 0.6.0"});
    s.cat.version({.id = "faithful-v1", .project = "faithful", .filename = "faithful.zip", .content = "faithful pack"});
    s.cat.serve_hash_lookup();

    pbtest::TempDir src, outside;
    auto g = src.path();
    pbtest::write_file(g / "mods/sodium-renamed.jar", "the sodium jar");
    pbtest::write_file(g / "mods/homemade.jar", "nobody knows this one");
    pbtest::write_file(g / "mods/sub/deeper.jar", "nested");
    pbtest::write_file(g / "resourcepacks/faithful.zip", "faithful pack");
    pbtest::write_file(g / "shaderpacks/bsl.zip", "not asked for");
    pbtest::write_file(g / "screenshots/a.png", "not asked for");
    pbtest::write_file(g / "saves/World/level.dat", "nbt");
    pbtest::write_file(g / "saves/World/session.lock", "lock");
    pbtest::write_file(g / "saves/World/Logs/old.txt", "left out at any depth");
    pbtest::write_file(g / "config/sodium.json", "{}");
    pbtest::write_file(g / "config/logs/x.txt", "left out");
    pbtest::write_file(g / "options.txt", "fov:0.5");
    pbtest::write_file(g / "servers.dat", "servers");
    pbtest::write_file(g / "customfile.txt", "config takes loose files");
    for (auto n : {"latest.log", "TLauncherProfiles.json", "hs_err_pid42.log", "launcher_profiles.json",
                   "logs/latest.log", "crash-reports/c.txt", "versions/1.21.1/1.21.1.json", "Libraries/x.jar"})
        pbtest::write_file(g / n, "never config");
    // Links (out of the tree too) and special files are never copied.
    pbtest::write_file(outside / "secret.jar", "outside the tree");
    pbtest::write_file(outside / "dir/inner.jar", "outside the tree");
    // (links where they can be made: not under Wine 8; FIFOs and socket files
    // are POSIX only)
    if (!pbtest::no_symlinks()) {
        fs::create_symlink(outside / "secret.jar", g / "mods/linked.jar");
        fs::create_directory_symlink(outside / "dir", g / "config/linked-dir");
    }
#ifndef _WIN32
    ASSERT_EQ(::mkfifo((g / "mods/pipe.jar").c_str(), 0644), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    auto sock_path = (g / "config/daemon.sock").string();
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sock_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
#endif

    auto r = s.import(request(g, {"mods", "config", "saves", "options", "resourcepacks", "bogus", "mods", "Screenshots"}));
#ifndef _WIN32
    ::close(sock);
#endif
    auto* rep = r.reply(1);
    ASSERT_TRUE(rep && rep->contains("ok")) << (rep ? rep->dump() : r.stderr_text);
    const Json& inst = (*rep)["ok"];
    EXPECT_EQ(inst["name"], "Imported pack");
    EXPECT_EQ(inst["loaderVersion"], "0.16.9");
    EXPECT_EQ(inst["memoryMb"], 4096);

    auto game = s.data / "instances" / inst["id"].get<std::string>() / ".minecraft";
    std::set<std::string> expected = {"mods/sodium-renamed.jar", "mods/homemade.jar",  "mods/sub/deeper.jar",
                                      "resourcepacks/faithful.zip", "saves/World/level.dat", "config/sodium.json",
                                      "options.txt", "servers.dat", "customfile.txt"};
    EXPECT_EQ(files_below(game), expected);
    EXPECT_EQ(pbtest::read_file(game / "mods/sodium-renamed.jar"), "the sodium jar");
    EXPECT_EQ(instances_folder(s.data.path()), std::set<std::string>{inst["id"].get<std::string>()});

    auto lines = stderr_lines(r);
    ASSERT_EQ(lines.size(), 1u) << r.stderr_text;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kCopiedLine)) << lines[0];
    EXPECT_EQ(m[1], "9");
    EXPECT_EQ(m[2], "9");

    // The catalogue's version names the known mod; the unknown one keeps its digest only.
    std::map<std::string, Json> by_file;
    for (const auto& e : inst["content"]) by_file[e["filename"].get<std::string>()] = e;
    ASSERT_TRUE(by_file.count("sodium-renamed.jar"));
    const auto& sodium = by_file["sodium-renamed.jar"];
    EXPECT_EQ(sodium["projectId"], "sodium");
    EXPECT_EQ(sodium["versionId"], "sodium-v1");
    EXPECT_EQ(sodium["versionNumber"], "0.6.0");
    EXPECT_EQ(sodium["title"], "Sodium 0.6.0");
    EXPECT_EQ(sodium["sha512"], pbtest::sha512_of("the sodium jar"));
    EXPECT_EQ(sodium["sha1"], pbtest::sha1_of("the sodium jar"));
    EXPECT_EQ(sodium["downloadUrl"], known["files"][0]["url"]);
    const auto& homemade = by_file["homemade.jar"];
    EXPECT_TRUE(homemade["projectId"].is_null());
    EXPECT_EQ(homemade["sha512"], pbtest::sha512_of("nobody knows this one"));
    EXPECT_EQ(by_file["faithful.zip"]["projectId"], "faithful");
    EXPECT_EQ(by_file["faithful.zip"]["title"], "faithful"); // no version name: the title stays

    // The reply is what was stored; the progress went through its stages in order.
    auto stored = Json::parse(pbtest::read_file(s.data / "instances" / inst["id"].get<std::string>() / "instance.json"));
    EXPECT_EQ(stored["content"], inst["content"]);
    std::vector<std::string> stages;
    for (const auto& e : r.events("pb:progress")) {
        EXPECT_EQ(e["id"], "import");
        EXPECT_EQ(e["title"], "Importing Imported pack");
        if (stages.empty() || stages.back() != e["stage"]) stages.push_back(e["stage"]);
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"Starting", "Finding files to copy", "Copying 9 files",
                                                "Recognising mods on Modrinth"}));
    auto last = r.events("pb:progress").back();
    EXPECT_EQ(last["finished"], true);
    EXPECT_TRUE(last["error"].is_null());
    // One lookup, with the digests of the three content files.
    size_t lookups = 0;
    for (const auto& req : s.server.requests())
        if (req.path == "/v2/version_files") ++lookups;
    EXPECT_EQ(lookups, 1u);
}

// Names outside ASCII keep their letters from the request to the copy and the
// content list: the source folder, folders and files below it.
TEST(ImportInstance, NamesOutsideAsciiKeepTheirLetters) {
    Session s;
    pbtest::TempDir src;
    auto u = [](const char* text) { return pb::fs::path_from_utf8(text); };
    auto g = src.path() / u("Création 1.21");
    pbtest::write_file(g / u("mods/Café.jar"), "café");
    pbtest::write_file(g / u("config/Ünï/ß.cfg"), "x");
    pbtest::write_file(g / u("saves/Welt Ω/level.dat"), "nbt");
    auto r = s.import(request(g, {"mods", "config", "saves"}, "Créé"));
    auto* rep = r.reply(1);
    ASSERT_TRUE(rep && rep->contains("ok")) << (rep ? rep->dump() : r.stderr_text);
    const Json& inst = (*rep)["ok"];
    EXPECT_EQ(inst["name"], "Créé");
    auto game = s.data / "instances" / inst["id"].get<std::string>() / ".minecraft";
    EXPECT_EQ(files_below(game),
              (std::set<std::string>{"config/Ünï/ß.cfg", "mods/Café.jar", "saves/Welt Ω/level.dat"}));
    std::set<std::string> listed;
    for (const auto& e : inst["content"]) listed.insert(e["filename"].get<std::string>());
    EXPECT_EQ(listed, std::set<std::string>{"Café.jar"});
    EXPECT_EQ(inst["content"][0]["sha512"], pbtest::sha512_of("café"));
}

TEST(ImportInstance, AnEmptyIncludeStillMakesTheInstanceAndReportsNothingCopied) {
    Session s;
    pbtest::TempDir src;
    pbtest::write_file(src / "mods/a.jar", "jar");
    auto req = request(src.path(), Json::array());
    req["loaderVersion"] = "";
    auto r = s.import(req);
    auto* rep = r.reply(1);
    ASSERT_TRUE(rep && rep->contains("ok")) << r.stderr_text;
    EXPECT_TRUE((*rep)["ok"]["loaderVersion"].is_null());
    EXPECT_TRUE((*rep)["ok"]["content"].empty());
    auto lines = stderr_lines(r);
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kCopiedLine)) << lines[0];
    EXPECT_EQ(m[1], "0");
    EXPECT_EQ(m[2], "0");
    // No digests, no request.
    EXPECT_TRUE(s.server.requests().empty());
}

TEST(ImportInstance, AFailedLookupLeavesTheModsUnrecognisedAndTheImportSucceeds) {
    Session s;
    s.server.fault("/v2/version_files", pbtest::Fault::status(503));
    pbtest::TempDir src;
    pbtest::write_file(src / "mods/a.jar", "jar");
    auto req = request(src.path(), {"mods"});
    req["loaderVersion"] = " 0.16.9 ";
    auto r = s.import(req);
    auto* rep = r.reply(1);
    ASSERT_TRUE(rep && rep->contains("ok")) << r.stderr_text;
    EXPECT_EQ((*rep)["ok"]["loaderVersion"], " 0.16.9 ");
    ASSERT_EQ((*rep)["ok"]["content"].size(), 1u);
    EXPECT_TRUE((*rep)["ok"]["content"][0]["projectId"].is_null());
    EXPECT_EQ((*rep)["ok"]["content"][0]["sha512"], pbtest::sha512_of("jar"));
}

TEST(ImportInstance, BadInputFailsWithItsTextAndCreatesNothing) {
    Session s;
    pbtest::TempDir t;
    pbtest::write_file(t / "file.txt", "x");
    pbtest::write_file(s.data / "options.txt", "the data root itself");
    const std::string own = "That folder holds Pebblehorn's own data and cannot be imported: ";
    auto bad_request = request(t.path(), {"mods"});
    bad_request.erase("include");
    struct Case {
        Json req;
        std::string err;
        bool task; // whether a progress task was opened
    };
    for (const auto& c : {
             Case{request(t / "missing", {"mods"}), "Folder not found: " + (t / "missing").string(), true},
             Case{request(t / "file.txt", {"mods"}), "Folder not found: " + (t / "file.txt").string(), true},
             Case{request(s.data.path(), {"mods"}), own + s.data.path().string(), true},
             Case{request(s.data.path().parent_path(), {"mods"}), own + s.data.path().parent_path().string(), true},
             Case{request(t.path(), {"mods"}, "  "), "Instance name must be 1-64 characters", true},
             Case{bad_request, "invalid args `request` for command `import_instance`: missing field `include`", false},
         }) {
        auto r = s.import(c.req);
        auto* rep = r.reply(1);
        ASSERT_TRUE(rep) << r.stderr_text;
        EXPECT_EQ(rep->value("err", ""), c.err) << c.req.dump();
        auto progress = r.events("pb:progress");
        EXPECT_EQ(progress.empty(), !c.task) << c.req.dump();
        if (c.task) {
            ASSERT_FALSE(progress.empty());
            EXPECT_EQ(progress.back()["error"], c.err);
        }
        EXPECT_TRUE(stderr_lines(r).empty()) << r.stderr_text;
    }
    auto list = pbtest::call_cmd({s.data.path()}, "list_instances");
    EXPECT_EQ(list["ok"], Json::array()) << list.dump();
}

// While its files are copied the new instance is not listed and cannot be
// deleted (it does not exist yet); once the copy is complete it appears whole.
TEST(ImportInstance, NothingIsListedBeforeTheCopyIsComplete) {
    pbtest::Gate gate; // outlives the server, whose handler may wait on it
    Session s;
    // The catalogue is asked once every file is copied; it answers when the test has looked.
    hold_lookup(s, gate);
    pbtest::TempDir src;
    write_worlds_and_a_mod(src.path(), 200, 20);

    pbtest::RunnerSession session({s.data.path(), s.server.runner_args(), {}});
    session.send(1, "import_instance", {{"request", request(src.path(), {"saves", "mods"}, "Victim")}});
    ASSERT_TRUE(pbtest::wait_until([&] { return s.server.count("/v2/version_files") == 1; }));
    EXPECT_EQ(session.call(2, "list_instances")["ok"], Json::array());
    EXPECT_TRUE(session.call(3, "delete_instance", {{"id", "victim"}}).contains("err"));
    gate.open();
    auto done = session.reply(1);
    ASSERT_TRUE(done && done->contains("ok")) << (done ? done->dump() : "no reply");
    EXPECT_EQ((*done)["ok"]["id"], "victim");
    EXPECT_EQ(files_below(s.data / "instances/victim/.minecraft").size(), 201u);
    EXPECT_EQ(session.call(4, "list_instances")["ok"].size(), 1u);
    session.finish();
    EXPECT_EQ(instances_folder(s.data.path()), std::set<std::string>{"victim"});
}

// A runner killed during an import leaves nothing a fresh runner lists, no
// folder that keeps the id, and no private copy: at the start of the copy,
// with files copied, and with the copy complete while the catalogue is asked.
TEST(ImportInstance, AKilledImportLeavesNoHalfMadeInstance) {
    pbtest::Gate gate;
    Session s;
    hold_lookup(s, gate);
    pbtest::TempDir src;
    write_worlds_and_a_mod(src.path(), 3000, 30);
    auto stage_is = [](const Json& l, const std::string& prefix) {
        return l.value("event", "") == "pb:progress" && l["payload"].value("stage", "").rfind(prefix, 0) == 0;
    };
    // The mods are the first category copied: a.jar in the private copy means the copy has begun.
    auto a_jar_copied = [&] {
        for (const auto& f : instances_folder(s.data.path()))
            for (const char* rel : {"/.minecraft/mods/a.jar", "/mods/a.jar"})
                if (fs::exists(s.data / ("instances/" + f + rel))) return true;
        return false;
    };
    struct Round {
        const char* moment;
        std::function<bool(pbtest::RunnerSession&)> ready; // kill once this holds
    };
    const std::vector<Round> rounds = {
        {"copy announced", [&](pbtest::RunnerSession& r) {
             return r.wait_for([&](const Json& l) { return stage_is(l, "Copying"); }).has_value();
         }},
        {"files copied", [&](pbtest::RunnerSession&) { return pbtest::wait_until(a_jar_copied); }},
        {"catalogue asked", [&](pbtest::RunnerSession&) {
             return pbtest::wait_until([&] { return s.server.count("/v2/version_files") > 0; });
         }},
    };
    for (const auto& r : rounds) {
        SCOPED_TRACE(r.moment);
        gate.close();
        s.server.clear_log();
        {
            pbtest::RunnerSession session({s.data.path(), s.server.runner_args(), {}});
            session.send(1, "import_instance", {{"request", request(src.path(), {"saves", "mods"}, "Imp")}});
            ASSERT_TRUE(r.ready(session));
            session.kill();
        }
        gate.open();
        EXPECT_EQ(pbtest::call_cmd({s.data.path()}, "list_instances")["ok"], Json::array());
        EXPECT_EQ(instances_folder(s.data.path()), std::set<std::string>{});
        // The id is free again.
        auto made = pbtest::call_cmd({s.data.path()}, "create_instance",
                                     {{"name", "Imp"}, {"gameVersion", "1.21.1"}, {"loader", "fabric"}});
        EXPECT_EQ(made["ok"]["id"], "imp") << made;
        pbtest::call_cmd({s.data.path()}, "delete_instance", {{"id", "imp"}});
    }
}

// An instance of the same name made while the files were copied keeps its
// id; the import takes the next one when it is made at the end.
TEST(ImportInstance, AnIdTakenMeanwhileGoesToTheOtherInstance) {
    Session s;
    pbtest::TempDir src;
    pbtest::write_file(src / "mods/a.jar", "imported a");
    auto theirs = s.data / "instances/joined";
    s.server.route("POST", "/v2/version_files", [theirs](const pbtest::HttpRequest&) {
        pbtest::write_file(theirs / "instance.json", "their record");
        return pbtest::Reply::json("{}");
    });
    auto r = s.import(request(src.path(), {"mods"}, "Joined"));
    auto* rep = r.reply(1);
    ASSERT_TRUE(rep && rep->contains("ok")) << (rep ? rep->dump() : r.stderr_text);
    EXPECT_EQ((*rep)["ok"]["id"], "joined-2");
    EXPECT_EQ(files_below(s.data / "instances/joined-2/.minecraft"), std::set<std::string>{"mods/a.jar"});
    EXPECT_EQ(files_below(theirs), std::set<std::string>{"instance.json"});
    EXPECT_EQ(instances_folder(s.data.path()), (std::set<std::string>{"joined", "joined-2"}));
}

// A failure once the copy is done (here the private copy's saves folder became
// a file, so the game folder cannot be completed) leaves no instance and no
// copy, and fails the progress task with the same text.
TEST(ImportInstance, AFailureAtTheEndLeavesNoInstanceAndNoCopy) {
    Session s;
    pbtest::TempDir src;
    pbtest::write_file(src / "mods/a.jar", "jar");
    auto data = s.data.path();
    s.server.route("POST", "/v2/version_files", [data](const pbtest::HttpRequest&) {
        for (const auto& f : instances_folder(data)) pbtest::write_file(data / "instances" / f / ".minecraft/saves", "not a folder");
        return pbtest::Reply::json("{}");
    });
    auto r = s.import(request(src.path(), {"mods"}, "Broken"));
    auto* rep = r.reply(1);
    ASSERT_TRUE(rep && rep->contains("err")) << (rep ? rep->dump() : r.stderr_text);
    auto err = (*rep)["err"].get<std::string>();
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(r.events("pb:progress").back()["error"], err);
    EXPECT_EQ(instances_folder(s.data.path()), std::set<std::string>{});
    auto list = pbtest::call_cmd({s.data.path()}, "list_instances");
    EXPECT_EQ(list["ok"], Json::array()) << list.dump();
}

// What cannot be read is left out without failing the import, but the reply
// says how many files and folders were left out, and standard error names
// them. The runner runs without the power to read past permissions (as root it
// would read anything).
TEST(ImportInstance, WhatCannotBeReadIsCountedAndNamed) {
#ifdef _WIN32
    // fs::permissions only sets the read-only attribute on Windows: no
    // permission the test can take away makes a file unreadable.
    GTEST_SKIP() << "no permission bits that deny reading on Windows";
#else
    Session s;
    pbtest::TempDir src;
    pbtest::write_file(src / "saves/Open/level.dat", "nbt");
    pbtest::write_file(src / "saves/Open/locked.dat", "nbt");
    pbtest::write_file(src / "saves/Locked/level.dat", "nbt");
    pbtest::write_file(src / "saves/Other/level.dat", "nbt");
    fs::permissions(src / "saves/Locked", fs::perms::none);
    fs::permissions(src / "saves/Open/locked.dat", fs::perms::none);
    struct Restore {
        fs::path a, b;
        ~Restore() {
            fs::permissions(a, fs::perms::owner_all);
            fs::permissions(b, fs::perms::owner_all);
        }
    } restore{src / "saves/Locked", src / "saves/Open/locked.dat"};
    pbtest::RunnerOptions opts{s.data.path(), s.server.runner_args(), {}};
    if (::geteuid() == 0) {
        opts.binary = "/usr/bin/setpriv";
        std::vector<std::string> args = {"--bounding-set=-dac_override,-dac_read_search", PB_CMD_RUNNER};
        args.insert(args.end(), opts.extra_args.begin(), opts.extra_args.end());
        opts.extra_args = args;
    }
    auto r = pbtest::run_cmd(opts, {Session::invocation(1, "import_instance", {{"request", request(src.path(), {"saves"}, "Worlds")}})});
    auto* rep = r.reply(1);
    ASSERT_TRUE(rep && rep->contains("ok")) << (rep ? rep->dump() : r.stderr_text);
    EXPECT_EQ((*rep)["ok"]["unreadable"], 2) << rep->dump();
    EXPECT_EQ(files_below(s.data / "instances/worlds/.minecraft"),
              (std::set<std::string>{"saves/Open/level.dat", "saves/Other/level.dat"}));
    auto lines = stderr_lines(r);
    ASSERT_EQ(lines.size(), 3u) << r.stderr_text;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kCopiedLine)) << lines[0];
    EXPECT_EQ(m[1], "2");
    EXPECT_EQ(m[2], "3");
    const std::string denied = ": Permission denied (os error 13)";
    EXPECT_EQ(std::set<std::string>(lines.begin() + 1, lines.end()),
              (std::set<std::string>{"[import] skipped " + (src / "saves/Locked").string() + denied,
                                     "[import] skipped " + (src / "saves/Open/locked.dat").string() + denied}));
    // The stored record is the instance alone.
    auto stored = Json::parse(pbtest::read_file(s.data / "instances/worlds/instance.json"));
    EXPECT_FALSE(stored.contains("unreadable"));
#endif
}
