// An offline account's skin at launch: CustomSkinLoader installed from the
// (loopback) catalogue when the instance lacks it, then the skin copied where
// it looks, through the launch's own steps.
#include "install_support.hpp"

#include "accounts/manage.hpp"
#include "accounts/store.hpp"
#include "launch/launch.hpp"

using namespace installtest;

namespace {

const std::string kSkinLoader = "idMHQ4n2";

// The launch's steps up to the offline skin, without the install pipeline
// and with the account's offline session.
std::vector<pb::launch::LaunchStep> skin_steps() {
    std::vector<pb::launch::LaunchStep> out;
    for (auto s : pb::launch::launch_steps()) {
        const std::string_view name = s.name;
        if (name == "install") continue;
        if (name == "sign in") s.run = [](pb::launch::RunContext& c) -> pb::Status {
            c.session = {"Steve", "0123456789abcdef0123456789abcdef", "tok", "legacy", "0"};
            return {};
        };
        out.push_back(std::move(s));
        if (name == "offline skin") break;
    }
    return out;
}

std::string offline_account_with_skin(const std::string& png) {
    auto store = pb::accounts::load_store();
    if (store.accounts.empty()) store = *pb::accounts::add_offline_account("Steve");
    const auto& id = store.accounts.front().id;
    pbtest::write_file(*pb::extras::skin_path(id), png);
    return id;
}

bool has_skin_loader(const pb::Instance& i) {
    return std::any_of(i.content.begin(), i.content.end(),
                       [](const pb::ContentEntry& e) { return e.projectId == kSkinLoader; });
}

} // namespace

TEST_F(InstallTest, AnOfflineSkinBringsCustomSkinLoaderAndIsCopied) {
    cat.project(kSkinLoader, "CustomSkinLoader");
    cat.version({.id = "csl1", .project = kSkinLoader, .filename = "CustomSkinLoader.jar"});
    const auto account = offline_account_with_skin("png bytes");
    auto inst = make("Skinned", "1.21.1", "fabric");
    auto st = pb::launch::run_steps({inst.id, account, std::nullopt}, skin_steps());
    ASSERT_TRUE(st) << st.error().to_string();
    const auto game = *pb::instances::game_dir(inst.id);
    EXPECT_EQ(pbtest::read_file(game / "CustomSkinLoader/LocalSkin/skins/Steve.png"), "png bytes");
    EXPECT_TRUE(fs::exists(game / "mods/CustomSkinLoader.jar"));
    EXPECT_TRUE(has_skin_loader(load(inst.id)));
    auto st_names = stages("launch-" + inst.id);
    EXPECT_NE(std::find(st_names.begin(), st_names.end(), "Installing CustomSkinLoader for your offline skin"),
              st_names.end());

    // Present now: the next launch only copies the skin.
    server.clear_log();
    pbtest::write_file(*pb::extras::skin_path(account), "new png");
    ASSERT_TRUE(pb::launch::run_steps({inst.id, account, std::nullopt}, skin_steps()));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(pbtest::read_file(game / "CustomSkinLoader/LocalSkin/skins/Steve.png"), "new png");
}

// A failed install is logged and the skin is still copied; a vanilla
// instance gets neither.
TEST_F(InstallTest, AnOfflineSkinWithoutTheLoaderOrOnVanilla) {
    const auto account = offline_account_with_skin("png bytes"); // the catalogue has no CustomSkinLoader
    auto modded = make("Skin no loader", "1.21.1", "fabric");
    testing::internal::CaptureStderr();
    auto st = pb::launch::run_steps({modded.id, account, std::nullopt}, skin_steps());
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(st) << st.error().to_string();
    EXPECT_NE(err.find("[pebblehorn] CustomSkinLoader not installed: "), std::string::npos) << err;
    EXPECT_FALSE(has_skin_loader(load(modded.id)));
    EXPECT_TRUE(fs::exists(*pb::instances::game_dir(modded.id) / "CustomSkinLoader/LocalSkin/skins/Steve.png"));

    auto vanilla = make("Skin vanilla", "1.21.1", "vanilla");
    server.clear_log();
    ASSERT_TRUE(pb::launch::run_steps({vanilla.id, account, std::nullopt}, skin_steps()));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(*pb::instances::game_dir(vanilla.id) / "CustomSkinLoader"));
}
