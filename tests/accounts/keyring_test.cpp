// The system's credential store. Linux: the Secret Service against a real
// gnome-keyring, only under tests/accounts/keyring_test.sh (a private D-Bus
// session, a temporary HOME), never against the developer's own keyring.
// Windows: the Credential Manager, under a service name of this run's own.
#include <cstdlib>
#include <random>

#include "accounts_support.hpp"

using namespace pb;

namespace {
#ifdef _WIN32
bool in_private_keyring() { return true; }
const std::string kService = "PebblehornTest" + std::to_string(std::random_device()());
#else
bool in_private_keyring() {
    const char* v = std::getenv("PB_KEYRING_TEST");
    return v && std::string(v) == "1";
}
const std::string kService = "Pebblehorn";
#endif
} // namespace

TEST(Keyring, WriteReadReplaceDelete) {
    if (!in_private_keyring()) GTEST_SKIP() << "runs under keyring_test.sh only";
    auto store = platform::make_system_credential_store();
    const std::string user = "msa:0123456789abcdef0123456789abcdef";
    auto missing = store->read(kService, user);
    ASSERT_FALSE(missing);
    ASSERT_TRUE(store->open(kService, user));
    auto w = store->write(kService, user, "secret-1|with bar");
    ASSERT_TRUE(w) << w.error().to_string();
    EXPECT_EQ(store->read(kService, user).value_or("?"), "secret-1|with bar");
    ASSERT_TRUE(store->write(kService, user, "secret-2"));
    EXPECT_EQ(store->read(kService, user).value_or("?"), "secret-2");
    EXPECT_FALSE(store->read(kService, "mc:0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(store->read(kService + "Other", user));
    ASSERT_TRUE(store->remove(kService, user));
    EXPECT_FALSE(store->read(kService, user));
    EXPECT_FALSE(store->remove(kService, user));
}
