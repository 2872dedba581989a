#include "accounts_support.hpp"

#include <httplib.h>

#include <cstdlib>

#include "accounts/secrets.hpp"

namespace pbtest {

const fs::path& accounts_home() {
    static TempDir dir;
    static fs::path home = [] {
        ::setenv("PEBBLEHORN_HOME", dir.path().c_str(), 1);
        return dir.path();
    }();
    return home;
}

void AccountsTest::SetUp() {
    const auto& home = accounts_home();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home, ec)) fs::remove_all(e.path(), ec);
    creds = std::make_shared<pb::platform::MemoryCredentialStore>();
    pb::platform::set_credential_store(creds);
    pb::accounts::lock_token_cache()->clear();
}

void AccountsTest::TearDown() {
    pb::accounts::set_transport({});
    pb::platform::set_credential_store(nullptr);
}

std::vector<pb::net::Request> AccountsTest::sent() {
    std::lock_guard g(sent_->first);
    return sent_->second;
}

void AccountsTest::write_settings(const std::string& client_id) {
    write_file(accounts_home() / "settings.json", pb::json::compact(pb::Json{{"microsoftClientId", client_id}}));
}

// Until the shared client has its test routing, the requests reach the local
// server through cpp-httplib, keeping their real host names.
void AccountsTest::use(HttpsServer& server) {
    const int port = server.port();
    auto log = sent_;
    pb::accounts::set_transport([port, log](const pb::net::Request& req) -> pb::Result<pb::net::Response> {
        {
            std::lock_guard g(log->first);
            log->second.push_back(req);
        }
        auto scheme_end = req.url.find("://");
        auto rest = req.url.substr(scheme_end + 3);
        auto slash = rest.find('/');
        std::string host = rest.substr(0, slash), target = slash == std::string::npos ? "/" : rest.substr(slash);
        httplib::SSLClient cli(host, port);
        cli.set_hostname_addr_map({{host, "127.0.0.1"}});
        cli.enable_server_certificate_verification(false);
        httplib::Headers headers;
        std::string content_type;
        for (const auto& h : req.headers) {
            auto colon = h.find(':');
            std::string name = h.substr(0, colon), value = h.substr(colon + 2);
            if (name == "Content-Type") content_type = value;
            else headers.emplace(name, value);
        }
        if (req.bearer) headers.emplace("Authorization", "Bearer " + *req.bearer);
        httplib::Result res(nullptr, httplib::Error::Unknown);
        if (!req.multipart.empty()) {
            httplib::MultipartFormDataItems items;
            for (const auto& p : req.multipart) items.push_back({p.name, p.data, p.filename, p.content_type});
            res = cli.Post(target, headers, items);
        } else if (req.method == "POST") {
            res = cli.Post(target, headers, req.body.value_or(""), content_type.c_str());
        } else if (req.method == "DELETE") {
            res = cli.Delete(target, headers);
        } else {
            res = cli.Get(target, headers);
        }
        if (!res) return pb::Error(httplib::to_string(res.error()));
        pb::net::Response out;
        out.status = res->status;
        out.body = res->body;
        return out;
    });
}

void FakeServices::route_chain() {
    server.route("POST", "/user/authenticate", [](const HttpRequest&) {
        return Reply::json(R"({"Token":"xbl-token","DisplayClaims":{"xui":[{"uhs":"uhs123"}]}})");
    });
    server.route("POST", "/xsts/authorize", [](const HttpRequest&) {
        return Reply::json(R"({"Token":"xsts-token","DisplayClaims":{"xui":[{"uhs":"uhs123","xid":"2535400000"}]}})");
    });
    server.route("POST", "/authentication/login_with_xbox", [this](const HttpRequest&) {
        return Reply::json(pb::json::compact(pb::Json{{"access_token", game_token}, {"expires_in", expires_in}}));
    });
    server.route("GET", "/minecraft/profile", [this](const HttpRequest&) {
        pb::Json skin = {{"state", "ACTIVE"}, {"url", "http://textures.minecraft.net/texture/abc"}};
        return Reply::json(pb::json::compact(
            pb::Json{{"id", profile_id}, {"name", profile_name}, {"skins", pb::Json::array({skin})}}));
    });
}

void FakeServices::route_device_token(int pending) {
    auto left = std::make_shared<int>(pending);
    server.route("POST", "/consumers/oauth2/v2.0/token", [this, left](const HttpRequest&) {
        if ((*left)-- > 0) return Reply::json(R"({"error":"authorization_pending"})", 400);
        return Reply::json(pb::json::compact(pb::Json{{"access_token", "ms-access"}, {"refresh_token", refresh_token}}));
    });
}

std::string data_root_text() {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(accounts_home(), ec))
        if (e.is_regular_file()) all += read_file(e.path()) + "\n";
    return all;
}

} // namespace pbtest
