// The account commands through the command runner, as the front end calls them.
#include "accounts/manage.hpp"
#include "accounts_support.hpp"

using pb::Json;

namespace {

// Each reply is an object holding "ok" with the result or "err" with the message text.
Json call(const pbtest::RunnerOptions& o, const std::string& cmd, const Json& args = Json::object()) {
    return pbtest::call_cmd(o, cmd, args);
}

} // namespace

// The username is trimmed, so " Steve " is stored as Steve with the id "offline-" plus
// offline_uuid("Steve"), and a second Steve is refused. A missing key is reported in the runner's
// argument-error wording.
TEST(AccountCommands, OfflineAccountsThroughTheRunner) {
    pbtest::TempDir home;
    pbtest::RunnerOptions o{home.path(), {}, {}};
    // A fresh data root starts with no accounts and a null active account.
    EXPECT_EQ(pb::json::compact(call(o, "list_accounts")["ok"]), R"({"accounts":[],"active":null})");
    auto added = call(o, "add_offline_account", Json{{"username", " Steve "}});
    const std::string id = "offline-" + pb::accounts::offline_uuid("Steve");
    ASSERT_TRUE(added.contains("ok")) << added.dump();
    EXPECT_EQ(added["ok"]["active"], id);
    EXPECT_EQ(added["ok"]["accounts"][0]["username"], "Steve");
    EXPECT_EQ(call(o, "add_offline_account", Json{{"username", "Steve"}})["err"],
              "An offline profile named Steve already exists");
    EXPECT_EQ(call(o, "add_offline_account", Json::object())["err"],
              "invalid args `username` for command `add_offline_account`: command add_offline_account missing "
              "required key username");
    EXPECT_EQ(call(o, "set_active_account", Json{{"id", "nope"}})["err"], "account not found");
    // An offline account has no skin URL and no local file.
    EXPECT_EQ(pb::json::compact(call(o, "get_skin", Json{{"accountId", id}})["ok"]),
              R"({"url":null,"localPath":null,"slim":false,"kind":"offline"})");
    EXPECT_EQ(pb::json::compact(call(o, "remove_account", Json{{"id", id}})["ok"]), R"({"accounts":[],"active":null})");
}

TEST(AccountCommands, WardrobeAndSignInThroughTheRunner) {
    pbtest::TempDir home;
    pbtest::RunnerOptions o{home.path(), {}, {}};
    // "hat_crown" given as cape comes back null, the hat is kept, and a one-entry wheel is filled
    // up to eight with the defaults after "yawn".
    auto saved = call(o, "save_wardrobe", Json{{"loadout", Json{{"cape", "hat_crown"}, {"hat", "hat_halo"}, {"wheel", {"yawn"}}}}});
    EXPECT_EQ(pb::json::compact(saved["ok"]),
              R"({"cape":null,"hat":"hat_halo","wings":null,"effect":null,"wheel":["yawn","wave","clap","cheer","salute","point","dab","bow"]})");
    auto w = call(o, "get_wardrobe");
    EXPECT_EQ(w["ok"]["loadout"], saved["ok"]);
    // The catalog size pins the full item list.
    EXPECT_EQ(w["ok"]["catalog"].size(), 71u);
    EXPECT_EQ(call(o, "save_wardrobe", Json{{"loadout", Json{{"cape", 5}}}})["err"],
              "invalid args `loadout` for command `save_wardrobe`: invalid type: integer `5`, expected a string for "
              "field `cape`");
    // Without settings.json there is no client ID, so begin fails before any request.
    EXPECT_EQ(call(o, "microsoft_begin")["err"],
              "Microsoft sign-in needs an Azure application (client) ID. Add it in Settings > Accounts.");
    EXPECT_EQ(call(o, "microsoft_finish", Json{{"code", Json{{"device_code", "d"}}}})["err"],
              "invalid args `code` for command `microsoft_finish`: missing field `user_code`");
}

TEST(AccountCommands, DeviceCodeBeginThroughTheRunnerReachesTheIdentityPlatform) {
    pbtest::HttpsServer server;
    server.route("POST", "/consumers/oauth2/v2.0/devicecode", [](const pbtest::HttpRequest& r) {
        EXPECT_EQ(r.body, "client_id=my-app&scope=XboxLive.signin+offline_access");
        return pbtest::Reply::json(R"({"device_code":"d","user_code":"U","verification_uri":"https://v","expires_in":900,"interval":5,"message":"Go"})");
    });
    pbtest::TempDir home;
    pbtest::write_file(home / "settings.json", R"({"microsoftClientId":"my-app"})");
    // runner_args sends the runner's requests to the local server; the client ID comes from the
    // settings file written above.
    pbtest::RunnerOptions o{home.path(), server.runner_args(), {}};
    auto reply = call(o, "microsoft_begin");
    EXPECT_EQ(pb::json::compact(reply["ok"]),
              R"({"device_code":"d","user_code":"U","verification_uri":"https://v","expires_in":900,"interval":5,"message":"Go"})")
        << reply.dump();
    EXPECT_EQ(server.count("/consumers/oauth2/v2.0/devicecode"), 1u);
}

// The poll interval comes from the sign-in service: a code whose interval is
// far longer than its life is answered with the expiry text when it expires,
// and the runner then ends when its input closes.
TEST(AccountCommands, MicrosoftFinishAnswersAtTheExpiry) {
    pbtest::FakeServices fake;
    // A count this large keeps the token endpoint answering authorization_pending for the whole
    // test.
    fake.route_device_token(1000000);
    pbtest::TempDir home;
    pbtest::RunnerOptions o{home.path(), fake.server.runner_args(), {}};
    Json code = {{"device_code", "d"}, {"user_code", "U"}, {"verification_uri", "https://v"},
                 {"expires_in", 2}, {"interval", 100000}};
    // Expires_in 2 bounds the wait; the interval of 100000 seconds is never slept in full.
    auto r = call(o, "microsoft_finish", Json{{"code", code}});
    EXPECT_EQ(r["err"], "The sign-in code expired. Please try again.") << r.dump();
}
