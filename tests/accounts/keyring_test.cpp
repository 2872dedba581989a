// The Secret Service store against a real gnome-keyring. Runs only under
// tests/accounts/keyring_test.sh (a private D-Bus session, a temporary HOME);
// never against the developer's own keyring.
#include <cstdlib>

#include "accounts_support.hpp"

using namespace pb;

namespace {
bool in_private_keyring() {
    const char* v = std::getenv("PB_KEYRING_TEST");
    return v && std::string(v) == "1";
}
} // namespace

TEST(Keyring, WriteReadReplaceDelete) {
    if (!in_private_keyring()) GTEST_SKIP() << "runs under keyring_test.sh only";
    auto store = platform::make_secret_service_store();
    const std::string user = "msa:0123456789abcdef0123456789abcdef";
    auto missing = store->read("Pebblehorn", user);
    ASSERT_FALSE(missing);
    ASSERT_TRUE(store->open("Pebblehorn", user));
    auto w = store->write("Pebblehorn", user, "secret-1|with bar");
    ASSERT_TRUE(w) << w.error().to_string();
    EXPECT_EQ(store->read("Pebblehorn", user).value_or("?"), "secret-1|with bar");
    ASSERT_TRUE(store->write("Pebblehorn", user, "secret-2"));
    EXPECT_EQ(store->read("Pebblehorn", user).value_or("?"), "secret-2");
    EXPECT_FALSE(store->read("Pebblehorn", "mc:0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(store->read("Other", user));
    ASSERT_TRUE(store->remove("Pebblehorn", user));
    EXPECT_FALSE(store->read("Pebblehorn", user));
    EXPECT_FALSE(store->remove("Pebblehorn", user));
}
