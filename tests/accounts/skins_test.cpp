/*
 * Tests reading, uploading and resetting skins for offline and Microsoft accounts, using a fake
 * server and a store written in SetUp. The helpers build inputs: png makes just the header bytes a
 * PNG check reads, padded to a chosen size, and b64 with profile_with encodes a textures document
 * the way a session-server profile carries it. Every SkinsTest starts from the same four-account
 * store and a cached game token for the Microsoft account, so uploads and resets find a token
 * without signing in. Upload files go to fresh numbered paths through file().
 */
#include "accounts/secrets.hpp"
#include "accounts/store.hpp"
#include "accounts_support.hpp"
#include "core/fs.hpp"
#include "extras/skins.hpp"
#include "paths/paths.hpp"

using namespace pb;
using namespace pb::extras;
using pbtest::AccountsTest;
using pbtest::HttpRequest;
using pbtest::Reply;

namespace {

// A 32-character hex id without dashes; SetUp stores the Microsoft account under it, and the fake
// profile routes are keyed by it.
const std::string kPlayerUuid = "0123456789abcdef0123456789abcdef";

// Writes the 8-byte PNG signature, the IHDR chunk length and type, then width and height as 4
// bytes each, so the header ends at byte 24. Example: png(64, 32) puts 00 00 00 40 at offsets
// 16-19 and 00 00 00 20 at offsets 20-23.
std::string png(uint32_t w, uint32_t h, size_t size = 64) {
    std::string b = "\x89PNG\r\n\x1a\n";
    b += std::string("\0\0\0\x0d", 4) + "IHDR";
    // Shifts of 24, 16, 8 and 0 write the most significant byte first, which is big-endian order.
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xFF);
    // Zero-pads to size bytes; a size below 24 leaves the full header, so png(64, 64) is 64 bytes
    // and png(w, h, 1048577) is exactly that long.
    b.resize(std::max(size, b.size()), '\0');
    return b;
}

// Standard base64 with '=' padding: each full 3-byte group becomes 4 characters, and 1 or 2
// leftover bytes become 2 or 3 characters plus padding. Example: "hi" skips the loop, takes the
// two-byte branch with v = 0x686900, and gives indexes 26, 6 and 36, which is "aGk=".
std::string b64(const std::string& s) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // The i + 2 < size test stops before a partial group, so afterwards i points at the first
    // leftover byte or equals size.
    for (; i + 2 < s.size(); i += 3) {
        uint32_t v = (uint8_t(s[i]) << 16) | (uint8_t(s[i + 1]) << 8) | uint8_t(s[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += t[(v >> k) & 63];
    }
    if (i + 1 == s.size()) {
        uint32_t v = uint8_t(s[i]) << 16;
        out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == s.size()) {
        uint32_t v = (uint8_t(s[i]) << 16) | (uint8_t(s[i + 1]) << 8);
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
    }
    return out;
}

// Builds a profile reply shaped like the session server's: the player id plus one textures
// property whose value is the base64 of the given text.
std::string profile_with(const std::string& textures) {
    return pb::json::compact(pb::Json{{"id", kPlayerUuid}, {"properties", pb::Json::array({pb::Json{{"name", "textures"}, {"value", b64(textures)}}})}});
}

} // namespace

// Fixture for skin tests: each test gets the same store, a token cache entry and its own temporary
// folder for upload files.
class SkinsTest : public AccountsTest {
protected:
    void SetUp() override {
        AccountsTest::SetUp();
        // The code under test sends its requests to fake.server; tests add or replace routes on it
        // and count the requests it logs.
        fake.route_chain();
        use(fake.server);
        // There are four accounts: an offline one, a Microsoft one keyed by kPlayerUuid, a
        // Microsoft one whose uuid climbs out of its folder, and an offline one whose id contains
        // a slash. The last two exist only to be rejected.
        pbtest::write_file(accounts::store_path(),
                           R"({"accounts":[{"id":"offline-o","kind":"offline","username":"Al","uuid":"o","added":1},)"
                           R"({"id":"msa-0123456789abcdef0123456789abcdef","kind":"microsoft","username":"S",)"
                           R"("uuid":"0123456789abcdef0123456789abcdef","added":1},)"
                           R"({"id":"msa-bad","kind":"microsoft","username":"S","uuid":"../../x","added":1},)"
                           R"({"id":"a/b","kind":"offline","username":"S","uuid":"x","added":1}],"active":null})");
        // An expiry of INT64_MAX keeps the token valid at any clock value, so Microsoft calls find
        // game-token-AAA in the cache.
        auto cache = accounts::lock_token_cache();
        accounts::cache_token(cache, "msa-" + kPlayerUuid, "game-token-AAA", INT64_MAX);
    }
    // Each call writes to a new name, skin0.png, skin1.png and so on, so uploads within one test
    // never reuse a path.
    std::string file(const std::string& bytes) {
        auto p = dir / ("skin" + std::to_string(n++) + ".png");
        pbtest::write_file(p, bytes);
        return p.string();
    }
    // Uploads as a wide (not slim) skin and folds the result into "ok" or the error text, so each
    // check compares one string.
    std::string upload_error(const std::string& bytes, const std::string& id = "offline-o") {
        auto r = upload_skin(id, file(bytes), false);
        return r ? "ok" : r.error().to_string();
    }
    pbtest::FakeServices fake;
    pbtest::TempDir dir;
    int n = 0;
};

TEST_F(SkinsTest, FileChecks) {
    // Exactly 1048576 bytes passes and one byte more fails, so the limit is inclusive. The old
    // 64x32 size is accepted as well.
    EXPECT_EQ(upload_error(png(64, 32, 1048576)), "ok");
    EXPECT_EQ(upload_error(png(64, 64, 1048577)), "Skin file is too large (max 1 MB).");
    // Cutting to 23 bytes leaves the header one byte short of the end of the height field.
    EXPECT_EQ(upload_error(png(64, 64).substr(0, 23)), "That file is not a valid PNG image.");
    std::string not_ihdr = png(64, 64);
    // Offset 12 holds the 'I' of the IHDR chunk type, so after this change the chunk name no
    // longer matches.
    not_ihdr[12] = 'X';
    EXPECT_EQ(upload_error(not_ihdr), "That file is not a valid PNG image.");
    // The dimension error appears even for an unknown account id, so the image is checked before
    // the account is looked up.
    EXPECT_EQ(upload_error(png(128, 128), "unknown"),
              "That is not a Minecraft skin: it must be a 64x64 (or old 64x32) PNG, this one is 128x128.");
    // A valid 64x64 image passes the file checks and only then fails on the unknown id.
    EXPECT_EQ(upload_error(png(64, 64), "unknown"), "account not found");
    // A missing file reports the path it tried after "reading", followed by the platform's own
    // message.
    auto r = upload_skin("offline-o", (dir / "missing.png").string(), false);
    EXPECT_EQ(r.error().to_string(), "reading " + (dir / "missing.png").string() + ": " + pbtest::missing_file());
}

TEST_F(SkinsTest, OnlyRegularFilesAreRead) {
    auto fifo = dir / "pipe.png";
    // make_fifo can fail where named pipes are unavailable; the FIFO half is then skipped and only
    // the directory half runs.
    if (pbtest::make_fifo(fifo)) {
        auto r = upload_skin("offline-o", fifo.string(), false);
        ASSERT_FALSE(r);
        // The refusal names the file type rather than passing on an OS read error.
        EXPECT_EQ(r.error().to_string(), "reading " + fifo.string() + ": not a regular file");
    }
    // A directory, by contrast, reaches the OS read and carries the OS error text and code.
    auto r = upload_skin("offline-o", dir.path().string(), false);
    EXPECT_EQ(r.error().to_string(), "reading " + dir.path().string() + ": Is a directory (os error 21)");
}

TEST_F(SkinsTest, OfflineSkinAndSlimMarker) {
    // An offline account with no uploaded skin reports no url, no local path and wide arms.
    auto info = skin_info("offline-o");
    ASSERT_TRUE(info);
    EXPECT_EQ(json::compact(skin_info_json(*info)), R"({"url":null,"localPath":null,"slim":false,"kind":"offline"})");
    // A slim upload copies the file to the account's skin path and writes a marker containing
    // "slim" beside it.
    auto up = upload_skin("offline-o", file(png(64, 64)), true);
    ASSERT_TRUE(up) << up.error().to_string();
    auto skin = *extras::skin_path("offline-o");
    EXPECT_EQ(up->localPath.value_or(""), skin.string());
    EXPECT_TRUE(up->slim);
    EXPECT_EQ(pbtest::read_file(*slim_marker_path("offline-o")), "slim");
    // A wide upload removes the marker, so the marker's presence alone records the arm model.
    up = upload_skin("offline-o", file(png(64, 64)), false);
    EXPECT_FALSE(up->slim);
    EXPECT_FALSE(std::filesystem::exists(*slim_marker_path("offline-o")));
    // Resetting drops the local skin; a second reset, with nothing left to remove, still succeeds.
    auto reset = reset_skin("offline-o");
    ASSERT_TRUE(reset);
    EXPECT_FALSE(reset->localPath);
    EXPECT_TRUE(reset_skin("offline-o"));
    // An id containing a slash is refused before any path is built from it.
    auto guarded = skin_info("a/b");
    EXPECT_EQ(guarded.error().to_string(), "unsafe file name rejected: a/b");
}

// A skin is written whole beside its place and renamed over it: a link put
// where the skin or its marker goes is replaced, never written through, and
// no temporary file is left.
TEST_F(SkinsTest, ALinkAtTheSkinsPlaceIsReplacedNotWrittenThrough) {
    // Both paths come from the code under test, so the links sit exactly where upload_skin will
    // write.
    const auto skin = *extras::skin_path("offline-o");
    const auto marker = *slim_marker_path("offline-o");
    std::filesystem::create_directories(skin.parent_path());
    pbtest::write_file(dir / "elsewhere.png", "not to be touched");
    pbtest::write_file(dir / "elsewhere.slim", "not to be touched");
    std::error_code ec;
    // The error_code overload lets a platform without symlinks skip the test instead of failing.
    // The marker link below uses the throwing form, because by then links are known to work.
    std::filesystem::create_symlink(dir / "elsewhere.png", skin, ec);
    // Wine 8: "cannot create symlink: Function not implemented".
    if (ec) GTEST_SKIP() << "no symbolic link can be made here: " << ec.message();
    std::filesystem::create_symlink(dir / "elsewhere.slim", marker);
    const auto bytes = png(64, 64);
    auto up = upload_skin("offline-o", file(bytes), true);
    ASSERT_TRUE(up) << up.error().to_string();
    // The link targets still hold their text, which shows the upload replaced the links instead of
    // following them.
    EXPECT_EQ(pbtest::read_file(dir / "elsewhere.png"), "not to be touched");
    EXPECT_EQ(pbtest::read_file(dir / "elsewhere.slim"), "not to be touched");
    EXPECT_FALSE(std::filesystem::is_symlink(skin));
    EXPECT_EQ(pbtest::read_file(skin), bytes);
    EXPECT_EQ(pbtest::read_file(marker), "slim");
    std::vector<std::string> names;
    // directory_iterator order is unspecified, so the names are sorted before they are compared.
    for (const auto& e : std::filesystem::directory_iterator(skin.parent_path())) names.push_back(fs::path_to_utf8(e.path().filename()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{fs::path_to_utf8(skin.filename()), fs::path_to_utf8(marker.filename())}));
}

TEST_F(SkinsTest, MicrosoftSkinFromTheSessionServer) {
    struct Case {
        std::string body;
        std::string expected;
    } cases[] = {
        {profile_with(R"({"textures":{"SKIN":{"url":"http://textures.minecraft.net/t/1","metadata":{"model":"slim"}}}})"),
         R"({"url":"https://textures.minecraft.net/t/1","localPath":null,"slim":true,"kind":"microsoft"})"},
        {profile_with(R"({"textures":{"SKIN":{"url":"https://t/2"}}})"),
         R"({"url":"https://t/2","localPath":null,"slim":false,"kind":"microsoft"})"},
        {R"({"id":"x"})", R"({"url":null,"localPath":null,"slim":false,"kind":"microsoft"})"},
        {R"({"properties":[{"name":"textures","value":"!!notbase64"}]})",
         R"({"url":null,"localPath":null,"slim":false,"kind":"microsoft"})"},
    };
    // Each case swaps the reply of the profile route. An http texture url comes back as https,
    // model slim sets slim, no metadata means wide, and a missing textures property or one that
    // fails base64 gives nulls instead of an error.
    for (const auto& c : cases) {
        fake.server.route("GET", "/session/minecraft/profile/" + kPlayerUuid, [c](const HttpRequest&) { return Reply::json(c.body); });
        auto info = skin_info("msa-" + kPlayerUuid);
        ASSERT_TRUE(info) << info.error().to_string();
        EXPECT_EQ(json::compact(skin_info_json(*info)), c.expected);
    }
    // A server error, by contrast, fails the call. The message shows the session server's address
    // even though the fake answered.
    fake.server.route("GET", "/session/minecraft/profile/" + kPlayerUuid, [](const HttpRequest&) { return Reply::json("{}", 500); });
    EXPECT_EQ(skin_info("msa-" + kPlayerUuid).error().to_string(),
              "Could not load the Minecraft profile: GET https://sessionserver.mojang.com/session/minecraft/profile/" +
                  kPlayerUuid + " failed: 500 Internal Server Error");
    // The uuid "../../x" is refused before any request is made, which the request count below
    // confirms.
    auto bad = skin_info("msa-bad");
    EXPECT_EQ(bad.error().to_string(), "not a valid profile id: ../../x");
    // Five requests: four from the cases plus the 500 reply; msa-bad added none.
    EXPECT_EQ(fake.server.requests().size(), 5u);
}

TEST_F(SkinsTest, MicrosoftUploadSendsVariantThenFile) {
    fake.server.route("POST", "/minecraft/profile/skins", [](const HttpRequest&) {
        // The ACTIVE skin's url is the one reported, again changed from http to https.
        return Reply::json(R"({"skins":[{"state":"ACTIVE","url":"http://textures.minecraft.net/t/new"}]})");
    });
    const std::string bytes = png(64, 64);
    auto up = upload_skin("msa-" + kPlayerUuid, file(bytes), true);
    ASSERT_TRUE(up) << up.error().to_string();
    EXPECT_EQ(json::compact(skin_info_json(*up)),
              R"({"url":"https://textures.minecraft.net/t/new","localPath":null,"slim":true,"kind":"microsoft"})");
    auto req = fake.server.requests().back();
    // The bearer token is the one cached in SetUp.
    EXPECT_EQ(req.header("authorization"), "Bearer game-token-AAA");
    // Both the server's view (req.parts) and the client's record (sent().multipart) are checked,
    // so order and contents hold on each side of the connection.
    ASSERT_EQ(req.parts.size(), 2u);
    const auto parts = sent().back().multipart;
    ASSERT_EQ(parts.size(), 2u);
    // The variant field comes first with no filename, then the file part named skin.png, typed
    // image/png and holding the exact bytes.
    EXPECT_EQ(parts[0].name, "variant");
    EXPECT_EQ(parts[0].data, "slim");
    EXPECT_EQ(parts[0].filename, "");
    EXPECT_EQ(parts[1].name, "file");
    EXPECT_EQ(parts[1].filename, "skin.png");
    EXPECT_EQ(parts[1].content_type, "image/png");
    EXPECT_EQ(parts[1].data, bytes);
    for (const auto& p : req.parts)
        EXPECT_EQ(p.content, p.name == "variant" ? std::string("slim") : bytes) << p.name;
    // A refused upload is reported with its HTTP status.
    fake.server.route("POST", "/minecraft/profile/skins", [](const HttpRequest&) { return Reply::json("{}", 400); });
    EXPECT_EQ(upload_error(bytes, "msa-" + kPlayerUuid), "Mojang refused the skin (HTTP 400)");
}

TEST_F(SkinsTest, MicrosoftReset) {
    // A 401 on the DELETE is reported with its status.
    fake.server.route("DELETE", "/minecraft/profile/skins/active", [](const HttpRequest&) { return Reply::json("{}", 401); });
    auto r = reset_skin("msa-" + kPlayerUuid);
    EXPECT_EQ(r.error().to_string(), "Could not reset skin (HTTP 401)");
    fake.server.route("DELETE", "/minecraft/profile/skins/active", [](const HttpRequest&) { return Reply::json("{}"); });
    // After a successful DELETE the profile is fetched again, so the last request logged is the
    // GET.
    fake.server.route("GET", "/session/minecraft/profile/" + kPlayerUuid, [](const HttpRequest&) { return Reply::json("{}"); });
    r = reset_skin("msa-" + kPlayerUuid);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(fake.server.requests().back().path, "/session/minecraft/profile/" + kPlayerUuid);
}

TEST(Base64, StrictStandardAlphabet) {
    // The decoder needs full padding, allows '=' only at the end and rejects the URL-safe '-' and
    // '_'; an empty input decodes to an empty string.
    EXPECT_EQ(base64_decode("aGk=").value_or("?"), "hi");
    EXPECT_EQ(base64_decode("aGVsbG8=").value_or("?"), "hello");
    EXPECT_EQ(base64_decode("").value_or("?"), "");
    EXPECT_FALSE(base64_decode("aGk"));
    EXPECT_FALSE(base64_decode("a=Gk"));
    EXPECT_FALSE(base64_decode("aG-_"));
}
