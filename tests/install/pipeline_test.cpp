// The install pipeline and its two commands, in process.
#include "install_support.hpp"

#include <atomic>
#include <thread>

#include "importer/importer.hpp"
#include "launch/prepare.hpp"
#include "mojang/version.hpp"

using namespace installtest;

namespace {

// The runtime arrives beside the game files; its step is told once they are in.
const std::vector<std::string> kFreshVanilla = {"Starting", "Reading version metadata", "Downloading game files",
                                                "Downloading assets", "Fetching Java runtime (java-runtime-delta)"};

} // namespace

// A fresh vanilla install, then a second run that must find everything in place.
TEST_F(InstallTest, VanillaModernInstallsEverythingThenSkipsWhatIsThere) {
    game.add_version({.id = "1.21.1"});
    game.add_runtime("java-runtime-delta");
    auto inst = make("Plain", "1.21.1", "vanilla");

    auto r = mrtest::invoke("install_instance", {{"id", inst.id}});
    ASSERT_TRUE(r.ok) << r.error;
    // A successful command answers null.
    EXPECT_TRUE(r.value.is_null());
    EXPECT_EQ(stages("install-" + inst.id), kFreshVanilla);
    auto events = mrtest::recorder().progress("install-" + inst.id);
    // The first event carries the task title, and the last one marks the task finished with a null
    // error.
    EXPECT_EQ(events.front()["title"], "Installing Plain");
    EXPECT_EQ(events.back()["finished"], true);
    EXPECT_TRUE(events.back()["error"].is_null());

    auto saved = load(inst.id);
    EXPECT_EQ(saved.versionId, "1.21.1");
    // Vanilla stores no loader version.
    EXPECT_EQ(saved.loaderVersion, std::nullopt);
    EXPECT_EQ(pbtest::read_file(meta() / "versions/1.21.1/1.21.1.jar"), game.client_jar("1.21.1"));
    EXPECT_TRUE(fs::exists(libraries() / "com/example/alpha/1.0/alpha-1.0.jar"));
    EXPECT_FALSE(fs::exists(libraries() / "com/example/mac-only/1.0/mac-only-1.0.jar"));
    EXPECT_TRUE(fs::exists(meta() / "assets/indexes/fake-1.21.1.json"));
    EXPECT_TRUE(fs::exists(runtime_java("java-runtime-delta")));

    // Installed: only the stages that have work, no file fetched again, and
    // the record says the same (the client-mod step saves it at every run,
    // which announces the instance as changed).
    server.clear_log();
    mrtest::recorder().clear();
    // The record's text is kept so the second run can be shown to leave it byte-identical, though
    // it is saved and announced.
    const auto record = pb::instances_dir() / inst.id / "instance.json";
    const auto text = pbtest::read_file(record);
    r = mrtest::invoke("install_instance", {{"id", inst.id}});
    ASSERT_TRUE(r.ok) << r.error;
    // Only the first two stages appear. Downloads, assets and the runtime are skipped when
    // present.
    EXPECT_EQ(stages("install-" + inst.id), (std::vector<std::string>{"Starting", "Reading version metadata"}));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(pbtest::read_file(record), text);
    EXPECT_FALSE(mrtest::recorder().of("pb:instances-changed").empty());
}

// The Java runtime's list, manifest and files are fetched while the game
// files are still arriving: the server holds the client jar back until the
// runtime's Java has been asked for (for a minute at most, which an install
// that fetched the runtime only after the game files would wait out), and the
// install ends with the same files in place.
TEST_F(InstallTest, TheRuntimeArrivesWhileTheGameFilesDo) {
    game.add_version({.id = "1.21.1"});
    game.add_runtime("java-runtime-delta");
    auto inst = make("Beside", "1.21.1", "vanilla");
    // The client jar is served under a path built from the SHA-1 of its bytes.
    const std::string jar = "/v1/objects/" + pbtest::sha1_of(game.client_jar("1.21.1")) + "/client.jar";
    const std::string java = served_java("java-runtime-delta");
    std::atomic<int> jar_requests{0};
    std::atomic<bool> java_while_jar_held{false};
    // Holds the jar reply, polling every 10 ms for up to 60 s, until the runtime's Java has been
    // requested. The flag records whether that happened in time.
    server.route("GET", jar, [&, bytes = game.client_jar("1.21.1")](const pbtest::HttpRequest&) {
        ++jar_requests;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (server.count(java) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (server.count(java) > 0) java_while_jar_held = true;
        return pbtest::Reply{200, bytes};
    });

    auto r = mrtest::invoke("install_instance", {{"id", inst.id}});
    ASSERT_TRUE(r.ok) << r.error;
    // One request shows the hold did not cause a retry.
    EXPECT_EQ(jar_requests.load(), 1);
    EXPECT_TRUE(java_while_jar_held.load()) << "the runtime waited for the game files";
    EXPECT_EQ(pbtest::read_file(meta() / "versions/1.21.1/1.21.1.jar"), game.client_jar("1.21.1"));
    EXPECT_TRUE(fs::exists(libraries() / "com/example/alpha/1.0/alpha-1.0.jar"));
    EXPECT_TRUE(fs::exists(meta() / "assets/indexes/fake-1.21.1.json"));
    // The owner execute bit must be set on the runtime's Java after download.
    EXPECT_EQ(fs::status(runtime_java("java-runtime-delta")).permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    // A marker file in the runtime folder is written once the runtime is complete.
    EXPECT_TRUE(fs::exists(meta() / "runtimes/java-runtime-delta/.pebblehorn-complete"));
}

// Legacy versions are prepared directly, without the command or its task.
TEST_F(InstallTest, VanillaLegacyPlacesVirtualAssetsAndNatives) {
    game.add_version({.id = "1.8.9", .legacy = true});
    game.add_runtime("jre-legacy");
    auto inst = make("Old", "1.8.9", "vanilla");
    pb::Progress progress("t", "T");
    auto prepared = pb::launch::prepare_instance(inst, progress, false);
    ASSERT_TRUE(prepared) << prepared.error().to_string();
    progress.finish();
    EXPECT_EQ(prepared->version.id, "1.8.9");
    EXPECT_EQ(prepared->java, runtime_java("jre-legacy"));
    ASSERT_EQ(prepared->files.natives.size(), 1u);
    const std::string os(pb::platform::host_os().os_name);
    // The natives jar is chosen by the host OS name, so the path differs per platform.
    EXPECT_EQ(prepared->files.natives[0].jar, libraries() / ("com/example/natives/1.0/natives-1.0-natives-" + os + ".jar"));
    EXPECT_TRUE(fs::exists(prepared->files.natives[0].jar));
    // Two classpath entries are expected for this fake version.
    EXPECT_EQ(prepared->files.classpath.size(), 2u);
    // Legacy assets are laid out under assets/virtual/legacy by name.
    EXPECT_TRUE(fs::exists(meta() / "assets/virtual/legacy/icons/icon_16x16.png"));
    // prepare_instance sets versionId on the instance passed in.
    EXPECT_EQ(inst.versionId, "1.8.9");
}

// Fabric and Quilt without a loader version: the first one offered is stored
// with the formed id; the served profile's own id is replaced.
TEST_F(InstallTest, FabricAndQuiltPickTheFirstLoaderAndStoreTheProfile) {
    game.add_version({.id = "1.21.1"});
    game.add_runtime("java-runtime-delta");
    // Lists two builds per loader. The first one listed, not a chosen newest, is the one expected.
    game.add_fabric_loaders("1.21.1", {"0.16.9", "0.16.5"});
    game.add_quilt_loaders("1.21.1", {"0.27.1", "0.26.0"});
    struct Case { std::string loader, version, id, library; };
    for (const Case& c : {Case{"fabric", "0.16.9", "fabric-loader-0.16.9-1.21.1", "net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar"},
                          Case{"quilt", "0.27.1", "quilt-loader-0.27.1-1.21.1", "org/quiltmc/quilt-loader/0.27.1/quilt-loader-0.27.1.jar"}}) {
        SCOPED_TRACE(c.loader);
        auto inst = make("Modded " + c.loader, "1.21.1", c.loader);
        mrtest::recorder().clear();
        auto r = mrtest::invoke("install_instance", {{"id", inst.id}});
        ASSERT_TRUE(r.ok) << r.error;
        auto st = stages("install-" + inst.id);
        ASSERT_GE(st.size(), 3u);
        // The loader stage comes right after Starting and before metadata is read.
        EXPECT_EQ(st[1], "Installing " + c.loader + " loader " + c.version);
        EXPECT_EQ(st[2], "Reading version metadata");
        auto saved = load(inst.id);
        EXPECT_EQ(saved.loaderVersion, c.version);
        EXPECT_EQ(saved.versionId, c.id);
        auto stored = pb::json::parse_strict(pbtest::read_file(meta() / "versions" / c.id / (c.id + ".json")));
        ASSERT_TRUE(stored);
        // The stored profile's id is replaced by the formed id, and its parent points at the game
        // version.
        EXPECT_EQ((*stored)["id"], c.id);
        EXPECT_EQ((*stored)["inheritsFrom"], "1.21.1");
        // begin().key() being "id" shows the stored JSON kept the served key order.
        EXPECT_EQ(stored->begin().key(), "id"); // served key order kept
        // The loader library is stored with the bytes the fake serves.
        EXPECT_EQ(pbtest::read_file(libraries() / c.library), game.library_files().at(c.library));
    }
}

// A real Prism instance of Forge 1.7.10 records "10.13.4.1614"; the import
// makes that "1.7.10-10.13.4.1614", which Forge publishes with a branch suffix
// only. The install takes the listed id and keeps it.
TEST_F(InstallTest, AnOldForgeBuildIsInstalledUnderItsListedId) {
    PBTEST_NEEDS_INSTALLER_JAVA();
    auto detected = pb::importer::detect_from_mmc_pack(pbtest::fixture("launchers/prism/forge-1.7.10.mmc-pack.json"));
    ASSERT_EQ(detected.loader, "forge");
    ASSERT_EQ(detected.gameVersion, "1.7.10");
    ASSERT_EQ(detected.loaderVersion, "1.7.10-10.13.4.1614");
    // listed is the loader version the Maven list holds. id is the version id the installer
    // produces and the record stores.
    const std::string listed = "1.7.10-10.13.4.1614-1.7.10", id = "1.7.10-Forge10.13.4.1614-1.7.10";
    game.add_version({.id = "1.7.10", .legacy = true});
    game.add_runtime("jre-legacy");
    // Close builds surround the listed id: a shorter build number and one with an extra suffix.
    // Only the exact listed entry may be taken.
    game.set_maven_versions("forge", {"1.7.10-10.13.2.1291", "1.7.10-10.13.4.16", listed, "1.7.10-10.13.4.1614-1.7.10-extra"});
    game.add_installer("forge", listed, "1.7.10", {.version_id = id});
    auto inst = make("GT New Horizons", *detected.gameVersion, detected.loader, detected.loaderVersion);

    auto r = mrtest::invoke("install_instance", {{"id", inst.id}});
    ASSERT_TRUE(r.ok) << r.error;
    // The installer for the listed id is fetched exactly once.
    EXPECT_EQ(server.count(game.installer_url_path("forge", listed)), 1u);
    auto saved = load(inst.id);
    EXPECT_EQ(saved.loaderVersion, listed);
    EXPECT_EQ(saved.versionId, id);

    // Listed as it stands: taken unchanged.
    auto exact = make("Listed", "1.7.10", "forge", listed);
    ASSERT_TRUE(mrtest::invoke("install_instance", {{"id", exact.id}}).ok);
    EXPECT_EQ(load(exact.id).loaderVersion, listed);
}

// Two instances of one Fabric version installed at once: both write the
// loader's profile (and share its libraries), and both installs succeed.
TEST_F(InstallTest, TwoInstallsOfOneFabricVersionAtOnceBothSucceed) {
    game.add_version({.id = "1.21.1"});
    game.add_runtime("java-runtime-delta");
    game.add_fabric_loaders("1.21.1", {"0.16.9"});
    // Both profile requests are answered together (each waits, for a minute
    // at most, until the other has come), so both saves overlap.
    const std::string profile = "/v2/versions/loader/1.21.1/0.16.9/profile/json";
    // Fetches the profile body from the fake through test routing, so the custom route serves the
    // same text.
    auto body = pb::net::get_text("https://meta.fabricmc.net" + profile);
    ASSERT_TRUE(body) << body.error().to_string();
    // Each reply waits until two profile requests are counted, polling every 5 ms for up to 60 s.
    // The two installs then save the profile at the same time.
    server.route("GET", profile, [&, body = *body](const pbtest::HttpRequest&) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (server.count(profile) < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return pbtest::Reply::json(body);
    });
    server.clear_log();
    std::vector<pb::Instance> insts = {make("One", "1.21.1", "fabric", "0.16.9"), make("Two", "1.21.1", "fabric", "0.16.9")};
    std::vector<mrtest::Reply> replies(insts.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < insts.size(); ++i)
        threads.emplace_back([&, i] { replies[i] = mrtest::invoke("install_instance", {{"id", insts[i].id}}); });
    for (auto& t : threads) t.join();
    const std::string id = "fabric-loader-0.16.9-1.21.1";
    for (size_t i = 0; i < insts.size(); ++i) {
        EXPECT_TRUE(replies[i].ok) << insts[i].name << ": " << replies[i].error;
        EXPECT_EQ(load(insts[i].id).versionId, id);
    }
    auto stored = pb::json::parse_strict(pbtest::read_file(meta() / "versions" / id / (id + ".json")));
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["id"], id);
    // Each install fetched the profile once.
    EXPECT_EQ(server.count(profile), 2u);
}

// Repair installs the loader again and checks every present file by its hash.
TEST_F(InstallTest, RepairReinstallsTheLoaderAndFetchesACorruptedLibraryAgain) {
    game.add_version({.id = "1.21.1"});
    game.add_runtime("java-runtime-delta");
    game.add_fabric_loaders("1.21.1", {"0.16.9"});
    auto inst = make("Fix me", "1.21.1", "fabric", "0.16.9");
    ASSERT_TRUE(mrtest::invoke("install_instance", {{"id", inst.id}}).ok);

    auto lib = libraries() / "com/example/beta/2.0/beta-2.0.jar";
    std::string good = pbtest::read_file(lib);
    std::string bad = good;
    // Flips one bit in a middle byte. The size is unchanged, so a plain install sees nothing
    // wrong.
    bad[bad.size() / 2] ^= 0x20;
    pbtest::write_file(lib, bad);
    // A plain install trusts present files (sizes match).
    ASSERT_TRUE(mrtest::invoke("install_instance", {{"id", inst.id}}).ok);
    EXPECT_EQ(pbtest::read_file(lib), bad);

    server.clear_log();
    mrtest::recorder().clear();
    // Repair checks every present file by hash: only the corrupted library and the loader profile
    // are fetched again.
    auto r = mrtest::invoke("repair_instance", {{"id", inst.id}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(pbtest::read_file(lib), good);
    EXPECT_EQ(server.count("/com/example/beta/2.0/beta-2.0.jar"), 1u);
    EXPECT_EQ(server.count("/com/example/alpha/1.0/alpha-1.0.jar"), 0u);
    EXPECT_EQ(server.count("/v2/versions/loader/1.21.1/0.16.9/profile/json"), 1u);
    auto events = mrtest::recorder().progress("repair-" + inst.id);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["title"], "Repairing Fix me");
    // Stage one of the repair task is the loader reinstall.
    EXPECT_EQ(stages("repair-" + inst.id)[1], "Installing fabric loader 0.16.9");
    EXPECT_TRUE(events.back()["error"].is_null());
}

TEST_F(InstallTest, AMissingDescriptionInstallsTheLoaderAgain) {
    game.add_version({.id = "1.21.1"});
    game.add_runtime("java-runtime-delta");
    game.add_fabric_loaders("1.21.1", {"0.16.9"});
    auto inst = make("Again", "1.21.1", "fabric");
    ASSERT_TRUE(mrtest::invoke("install_instance", {{"id", inst.id}}).ok);
    // Removes only the loader's version description. Its absence makes the next plain install
    // fetch the profile again.
    fs::remove(meta() / "versions/fabric-loader-0.16.9-1.21.1/fabric-loader-0.16.9-1.21.1.json");
    server.clear_log();
    ASSERT_TRUE(mrtest::invoke("install_instance", {{"id", inst.id}}).ok);
    EXPECT_EQ(server.count("/v2/versions/loader/1.21.1/0.16.9/profile/json"), 1u);
    // The stored loader version is reused, so the loader list is not asked for.
    EXPECT_EQ(server.count("/v2/versions/loader/1.21.1"), 0u); // loaderVersion was kept
}

// Every failure is the command's answer and the task's error, with one text.
TEST_F(InstallTest, FailureTexts) {
    game.add_version({.id = "1.21.1"});
    game.add_runtime("java-runtime-delta");
    // Fabric has no builds for 1.21.1, and Forge lists only builds for another game version, so
    // both lookups fail.
    game.add_fabric_loaders("1.21.1", {});
    game.set_maven_versions("forge", {"1.20.1-47.2.0"});
    struct Case { std::string loader, java_path, error; };
    std::vector<Case> cases = {
        {"fabric", "", "No fabric build exists for Minecraft 1.21.1"},
        {"forge", "", "No forge build exists for Minecraft 1.21.1"},
        {"vanilla", "  /no/such/java  ", "The Java path set for this instance does not exist: /no/such/java"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loader);
        auto inst = make("Broken " + c.loader, "1.21.1", c.loader);
        // Only the vanilla case sets a Java path, and it is saved so the install reads it from the
        // record.
        if (!c.java_path.empty()) {
            inst.javaPath = c.java_path;
            ASSERT_TRUE(pb::instances::save(inst));
        }
        mrtest::recorder().clear();
        auto r = mrtest::invoke("install_instance", {{"id", inst.id}});
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        auto events = mrtest::recorder().progress("install-" + inst.id);
        ASSERT_FALSE(events.empty());
        // The task's final event carries the same text as the command's answer.
        EXPECT_EQ(events.back()["error"], c.error);
        EXPECT_EQ(events.back()["finished"], true);
    }
}

TEST_F(InstallTest, JavaPathIsTrimmedAndBlankMeansTheRuntime) {
    game.add_version({.id = "1.21.1"});
    game.add_runtime("java-runtime-delta");
    pbtest::TempDir dir;
    pbtest::write_file(dir / "java", "#!/bin/sh\n");
    // A folder name with non-ASCII letters checks that the UTF-8 text round-trips to the same
    // path.
    pbtest::write_file(dir.path() / u8"Jävä ✓" / "java", "#!/bin/sh\n");
    struct Case { std::optional<std::string> java_path; fs::path expected; };
    // Blank means the runtime's Java. A padded path is trimmed.
    for (const auto& c : {Case{"   ", runtime_java("java-runtime-delta")},
                          Case{"  " + (dir / "java").string() + " ", dir / "java"},
                          Case{pb::fs::path_to_utf8(dir.path() / u8"Jävä ✓" / "java"), dir.path() / u8"Jävä ✓" / "java"}}) {
        auto inst = make("Java", "1.21.1", "vanilla");
        inst.javaPath = c.java_path;
        pb::Progress progress("t", "T");
        auto prepared = pb::launch::prepare_instance(inst, progress, false);
        progress.finish();
        ASSERT_TRUE(prepared) << prepared.error().to_string();
        EXPECT_EQ(prepared->java, c.expected);
    }
}

TEST_F(InstallTest, ADescriptionWithoutJavaVersionUsesTheLegacyRuntime) {
    auto v = game.add_version({.id = "1.5.2", .legacy = true});
    // A stored description without javaVersion.
    v.erase("javaVersion");
    pbtest::write_file(meta() / "versions/1.5.2/1.5.2.json", v.dump());
    game.add_runtime("jre-legacy");
    auto inst = make("Older", "1.5.2", "vanilla");
    pb::Progress progress("t", "T");
    auto prepared = pb::launch::prepare_instance(inst, progress, false);
    progress.finish();
    ASSERT_TRUE(prepared) << prepared.error().to_string();
    EXPECT_EQ(prepared->java, runtime_java("jre-legacy"));
}

TEST_F(InstallTest, UnknownInstanceAnswersTheLoadErrorWithoutATask) {
    // rfind(..., 0) == 0 checks only the prefix. The load error follows it.
    for (const char* cmd : {"install_instance", "repair_instance"}) {
        auto r = mrtest::invoke(cmd, {{"id", "nobody"}});
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error.rfind("instance nobody not found: ", 0), 0u) << r.error;
    }
    // A failed load starts no progress task.
    EXPECT_TRUE(mrtest::recorder().progress("install-nobody").empty());
    EXPECT_TRUE(mrtest::recorder().progress("repair-nobody").empty());
}

// A job holds the instance: a second one answers at once and starts no task.
TEST_F(InstallTest, ASecondJobOnTheSameInstanceIsRefused) {
    game.add_version({.id = "1.21.1"});
    game.add_runtime("java-runtime-delta");
    auto inst = make("Busy", "1.21.1", "vanilla");
    {
        // The claim is held for this scope. While it lives, both commands are refused without
        // starting a task.
        auto claim = pb::launch::claim_pipeline(inst.id);
        ASSERT_TRUE(claim);
        for (const char* cmd : {"install_instance", "repair_instance"}) {
            auto r = mrtest::invoke(cmd, {{"id", inst.id}});
            ASSERT_FALSE(r.ok);
            EXPECT_EQ(r.error, "This instance is already being installed or started");
        }
        EXPECT_TRUE(mrtest::recorder().progress("install-" + inst.id).empty());
    }
    // Released with the job: the next one runs.
    ASSERT_TRUE(mrtest::invoke("install_instance", {{"id", inst.id}}).ok);

    // Two at once: while one job waits for the runtime list, the other is refused.
    const std::string list = "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";
    auto body = pb::net::get_text("https://launchermeta.mojang.com" + list);
    ASSERT_TRUE(body);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Blocks every list request until release is set, which keeps the first job inside the
    // pipeline.
    server.route("GET", list, [&, released](const pbtest::HttpRequest&) {
        released.wait();
        return pbtest::Reply::json(*body);
    });
    server.clear_log();
    auto other = make("Busy two", "1.21.1", "vanilla");
    auto first = std::async(std::launch::async, [&] { return mrtest::invoke("repair_instance", {{"id", other.id}}); });
    // Spins until the list has been asked for, or the first job ended early.
    while (server.count(list) == 0 && first.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    }
    // One list request shows the first job is holding the instance.
    ASSERT_EQ(server.count(list), 1u);
    auto second = mrtest::invoke("install_instance", {{"id", other.id}});
    // Released only after the second answer, so the refusal happened while the first job held the
    // claim.
    release.set_value();
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.error, "This instance is already being installed or started");
    auto done = first.get();
    EXPECT_TRUE(done.ok) << done.error;
}
