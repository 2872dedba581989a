// The pieces of the self-update on their own: versions, the endpoint, the
// server's description, signatures and where the program may update itself.
#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "platform/self_exe.hpp"
#include "platform/setup_contract.hpp"
#include "signing.hpp"
#include "updates/minisign.hpp"
#include "updates/semver.hpp"
#include "updates/updater.hpp"

using namespace pb::updates;

using pbtest::kUpdatePlatform;
using pbtest::kUpdateSystem;

// Each case gives the expected sign of compare(a, b). Together they check that fields compare as
// numbers (1.10.0 above 1.9.9) and that a pre-release sorts below its release. Shorter pre-release
// lists sort below longer ones, numeric identifiers compare as numbers and sort below alphanumeric
// ones, and build metadata after "+" is ignored.
TEST(SemVer, OrdersBySemanticVersionRules) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"1.0.1", "1.0.1", 0},       {"1.0.2", "1.0.1", 1},       {"1.0.0", "1.0.1", -1},
        {"1.10.0", "1.9.9", 1},      {"2.0.0-beta.1", "1.0.1", 1}, {"1.0.1-rc.1", "1.0.1", -1},
        {"1.0.1-alpha", "1.0.1-alpha.1", -1}, {"1.0.1-alpha.2", "1.0.1-alpha.10", -1},
        {"1.0.1-alpha.1", "1.0.1-alpha.beta", -1}, {"1.0.1+build.5", "1.0.1", 0},
    };
    for (const auto& c : cases) {
        auto a = parse_semver(c.a), b = parse_semver(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        int got = compare(*a, *b);
        // Subtracting the two tests turns any magnitude into -1, 0 or 1, so compare only has to
        // get the sign right; a result of 7 counts as 1.
        EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
    }
    // Each rejected form must fail with exactly "invalid version " plus the input: two fields, a
    // leading "v", a leading zero in a field or numeric pre-release identifier, an empty
    // pre-release, a trailing blank, an empty string, a non-numeric field.
    for (const char* bad : {"1.0", "v1.0.1", "1.0.01", "1.0.1-", "1.0.1-01", "1.0.1 ", "", "1.0.x"})
        EXPECT_EQ(parse_semver(bad).error().to_string(), std::string("invalid version ") + bad);
}

TEST(UpdateEndpoint, TrimsAndChecksTheAddress) {
    struct Case {
        const char* setting;
        const char* endpoint; // null: none
    } cases[] = {
        {"", "https://api.pebblehorn.app/v1/update"},
        {"   ", "https://api.pebblehorn.app/v1/update"},
        {"  https://updates.example.test/v1/update//  ", "https://updates.example.test/v1/update"},
        {"http://localhost:8080/update", "http://localhost:8080/update"},
        {"http://127.0.0.1/u/", "http://127.0.0.1/u"},
        {"///", nullptr}, // trims to nothing, and the default is not used in its place
        {"http://updates.example.org", nullptr},
        {"http://localhost.attacker.example/update", nullptr},
        {"file:///tmp/update", nullptr},
    };
    for (const auto& c : cases) {
        auto e = update_endpoint(c.setting);
        if (c.endpoint) EXPECT_EQ(e.value_or("(none)"), c.endpoint) << c.setting;
        else EXPECT_FALSE(e) << c.setting << " -> " << *e;
    }
    // The check address is the trimmed endpoint plus the system, x86_64 and 1.0.1; the single "/"
    // before kUpdateSystem shows the endpoint's trailing slash was dropped first.
    auto u = build_updater("https://updates.example.test/v1/update/", 4);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->check_url, "https://updates.example.test/v1/update/" + kUpdateSystem + "/x86_64/1.0.1");
    // An endpoint that update_endpoint refuses makes build_updater fail outright rather than use
    // the default address.
    EXPECT_EQ(build_updater("http://example.org", 4).error().to_string(), "no update server configured");
}

// When "platforms" is present, url and signature come from the entry keyed by this build's
// platform, and the other platform's entry is ignored.
TEST(UpdateManifest, ReadsThisPlatformsEntry) {
    auto platforms = read_manifest(pb::Json::parse(
        R"({"version":"1.2.0","notes":"Fixes","pub_date":"2026-01-01T00:00:00Z","platforms":{)"
        R"("windows-x86_64":{"url":"https://x/w.msi","signature":"W"},"linux-x86_64":{"url":"https://x/l","signature":"L"}}})"));
    ASSERT_TRUE(platforms) << platforms.error().to_string();
    EXPECT_EQ(platforms->version, "1.2.0");
    EXPECT_EQ(platforms->notes.value_or("-"), "Fixes");
    EXPECT_EQ(platforms->url, kUpdateSystem == "windows" ? "https://x/w.msi" : "https://x/l");
    EXPECT_EQ(platforms->signature, kUpdateSystem == "windows" ? "W" : "L");
    // Without "platforms", url and signature are read from the top level, and a missing "notes"
    // leaves notes empty.
    auto top = read_manifest(pb::Json::parse(R"({"version":"1.2.0","url":"https://x/p","signature":"S"})"));
    ASSERT_TRUE(top);
    EXPECT_FALSE(top->notes);
    EXPECT_EQ(top->url, "https://x/p");
    // A platforms map that lacks this build's platform is an error that names the platform it
    // looked for.
    EXPECT_EQ(read_manifest(pb::Json::parse(R"({"version":"1.2.0","platforms":{"macos-aarch64":{"url":"u","signature":"s"}}})"))
                  .error().to_string(),
              "the update server offers no package for " + kUpdatePlatform);
    // "version" is required even when url and signature are present.
    EXPECT_EQ(read_manifest(pb::Json::parse(R"({"url":"u","signature":"s"})")).error().to_string(), "missing `version`");
}

// Two keys are made so that a signature from a different key can be told apart from a tampered
// one.
TEST(Minisign, VerifiesRealSignaturesAndRefusesTamperedOnes) {
    pbtest::TempDir tmp;
    pbtest::TestKey key(tmp / "k");
    pbtest::TestKey other(tmp / "other");
    auto file = tmp / "package";
    pbtest::write_file(file, "the new build");
    auto pub = parse_public_key(key.public_text());
    ASSERT_TRUE(pub) << pub.error().to_string();
    // sign also writes "package.minisig" next to the file, which is read back below to test the
    // Base64 form.
    auto sig = parse_signature(key.sign(file, pbtest::release_comment("1.0.2")));
    ASSERT_TRUE(sig) << sig.error().to_string();
    // verify_file checks the package bytes, while check_binding checks the signed trusted comment
    // against the expected version and this platform.
    EXPECT_TRUE(verify_file(*pub, *sig, file));
    EXPECT_TRUE(check_binding(*pub, *sig, "1.0.2"));

    // The key and the signature also come Base64-encoded, as an update server sends them.
    EXPECT_TRUE(parse_public_key(pbtest::base64_text(key.public_text())));
    EXPECT_TRUE(parse_signature(pbtest::base64_text(pbtest::read_file(tmp / "package.minisig"))));

    // Adding a single byte after the signature was parsed makes verification fail.
    pbtest::write_file(file, "the new build!");
    EXPECT_EQ(verify_file(*pub, *sig, file).error().to_string(), "the package's signature does not verify");

    // The trusted comment is changed without signing it again, so check_binding reports that the
    // comment does not verify rather than comparing versions.
    auto forged = *sig;
    forged.trusted_comment = pbtest::release_comment("9.0.0");
    EXPECT_EQ(check_binding(*pub, forged, "9.0.0").error().to_string(),
              "the signature's trusted comment does not verify");
    // With a genuine comment, only the expected version differs, and the message names both
    // versions.
    EXPECT_EQ(check_binding(*pub, *sig, "2.0.0").error().to_string(), "the package is signed as version 1.0.2, not 2.0.0");
    // A valid signature for another platform is refused by check_binding, which names both
    // platforms.
    auto foreign = parse_signature(key.sign(file, pbtest::release_comment("1.0.2", pbtest::kForeignPlatform)));
    ASSERT_TRUE(foreign);
    EXPECT_EQ(check_binding(*pub, *foreign, "1.0.2").error().to_string(),
              "the package is signed for " + pbtest::kForeignPlatform + ", not " + kUpdatePlatform);
    // A signature by the second key is refused as made with another key, not as a bad signature.
    auto by_other = parse_signature(other.sign(file, pbtest::release_comment("1.0.2")));
    ASSERT_TRUE(by_other);
    EXPECT_EQ(verify_file(*pub, *by_other, file).error().to_string(), "the signature was made with another key");
    // A legacy "Ed" signature is already refused by parse_signature, before any verification.
    EXPECT_EQ(parse_signature(key.sign(file, pbtest::release_comment("1.0.2"), true)).error().to_string(),
              "unsupported signature algorithm (only prehashed Ed25519 is accepted)");
    // Malformed inputs fail to parse: empty text, free text, and text shaped like a signature file
    // whose second line is too short.
    for (const char* bad : {"", "not a signature", "untrusted comment: x\nRWQ=\n"})
        EXPECT_FALSE(parse_signature(bad)) << bad;
}

// The embedded key is checked both for its exact text length and for parsing, so a truncated or
// malformed built-in key fails here.
TEST(Minisign, TheBuiltInKeyIsAMinisignKey) {
    EXPECT_EQ(builtin_public_key().size(), 152u);
    EXPECT_TRUE(parse_public_key(builtin_public_key()));
}

// On Linux, copies under /usr, /bin or /snap are refused, while /usr/local, a home folder and /opt
// are allowed. The last case shows that a "usr" component reached through ".." under /tmp does not
// count as /usr.
TEST(SelfUpdate, APackageManagersCopyDoesNotUpdateItself) {
#ifdef _WIN32
    // Windows has no package manager's folders: a copy anywhere updates itself.
    for (const char* path : {"C:\\Program Files\\Pebblehorn\\pebblehorn.exe", "C:\\Users\\steve\\AppData\\Local\\Pebblehorn\\pebblehorn.exe"})
        EXPECT_TRUE(pb::platform::self_update_allowed(pb::fs::path_from_utf8(path))) << path;
    // Returns so that the Linux table below is never applied on Windows.
    return;
#endif
    struct Case {
        const char* path;
        bool allowed;
    } cases[] = {
        {"/usr/bin/pebblehorn", false},     {"/usr/lib/pebblehorn/pebblehorn", false},
        {"/bin/pebblehorn", false},         {"/snap/pebblehorn/12/bin/pebblehorn", false},
        {"/usr/local/bin/pebblehorn", true}, {"/home/steve/Apps/pebblehorn", true},
        {"/opt/pebblehorn/pebblehorn", true}, {"/tmp/x/../usr/pebblehorn", true},
    };
    for (const auto& c : cases) EXPECT_EQ(pb::platform::self_update_allowed(c.path), c.allowed) << c.path;
}

// How the Windows self-update starts the installer: its switches, then the
// program to start again with the program's own arguments, quoted so that the
// installer reads none of them as a switch of its own.
TEST(InstallerCommandLine, SwitchesThenTheProgramsArgumentsUntouched) {
    namespace setup = pb::platform::setup;
    setup::Request r;
    r.wait_pid = 4242;
    r.dir = pb::fs::path_from_utf8("C:\\Users\\Zo\xc3\xab\\AppData\\Local\\Programs\\Pebblehorn");
    // Both expected lines start this way: the quoted installer path, /passive, then /wait with the
    // process id.
    const std::string head = "\"C:\\Temp\\pebblehorn-update-1\\pebblehorn-setup.exe\" /passive /wait 4242";
    const auto setup_exe = pb::fs::path_from_utf8("C:\\Temp\\pebblehorn-update-1\\pebblehorn-setup.exe");
    // A folder without blanks goes unquoted; no restart, no more.
    EXPECT_EQ(setup::command_line(setup_exe, r),
              head + " /dir C:\\Users\\Zo\xc3\xab\\AppData\\Local\\Programs\\Pebblehorn");
    // The trailing backslash of a quoted folder is doubled, so the closing quote is not read as
    // escaped; the expected text ends in two backslashes and a quote.
    r.dir = pb::fs::path_from_utf8("C:\\Program Files\\Pebble horn\\");
    // A bound of five seconds appears as "/bound 5" ahead of /dir.
    r.wait_bound = std::chrono::seconds(5);
    r.restart_program = "pebblehorn.exe";
    // "--automation" stays bare, but the path with a blank is quoted, and "/S" and "/D=..." are
    // quoted though blank-free because they start with "/". The empty argument becomes "", and
    // inner quotes get a backslash.
    r.restart_args = {"--automation", "C:\\a b", "/S", "", "/D=C:\\x", "say \"hi\""};
    EXPECT_EQ(setup::command_line(setup_exe, r),
              head + " /bound 5 /dir \"C:\\Program Files\\Pebble horn\\\\\" /restart pebblehorn.exe --automation \"C:\\a b\" "
                     "\"/S\" \"\" \"/D=C:\\x\" \"say \\\"hi\\\"\"");
}

// Names match without regard to case; only pebblehorn.exe and pebblehorn-cmd.exe count, so copies,
// names without ".exe", an empty name and renamed old files are refused.
TEST(InstallerCommandLine, OnlyTheInstalledProgramsAreStartedAgain) {
    struct Case {
        const char* name;
        bool installed;
    } cases[] = {
        {"pebblehorn.exe", true},      {"PebbleHorn.EXE", true},   {"pebblehorn-cmd.exe", true},
        {"pebblehorn (2).exe", false}, {"pebblehorn", false},      {"", false},
        {"pebblehorn.exe.old-4-0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pb::platform::setup::is_installed_program(c.name), c.installed) << c.name;
}
