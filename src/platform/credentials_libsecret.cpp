// Secret Service (GNOME Keyring, KWallet) through libsecret. Each credential is
// one item with the attributes "service" and "user" in the default collection.
#include <libsecret/secret.h>

#include "platform/credentials.hpp"

namespace pb::platform {

namespace {

// One schema is shared by every call. Its two string attributes address an item, so store, lookup
// and clear with equal service and user reach the same item. The nullptr entry ends the attribute
// list.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.pebblehorn.Credential",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// The message of a GError (never a secret), freed here.
Error take_error(GError* err, const char* fallback) {
    // A null error, or one without a message, falls back to `fallback`.
    std::string text = err && err->message ? err->message : fallback;
    if (err) g_error_free(err);
    return Error("Platform secure storage failure: " + text);
}

class SecretServiceStore : public CredentialStore {
public:
    Status open(const std::string& service, const std::string& user) override {
        if (service.empty() || user.empty()) return Error("Platform secure storage failure: empty credential name");
        return {};
    }

    Status write(const std::string& service, const std::string& user, const std::string& secret) override {
        GError* err = nullptr;
        // The label is what keyring tools show; items are found by attributes, not by label.
        std::string label = service + " " + user;
        // The varargs are attribute name/value pairs ended by nullptr. Storing again under the
        // same attributes replaces the item's secret.
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                                 nullptr, &err, "service", service.c_str(), "user", user.c_str(),
                                                 nullptr);
        if (!ok || err) return take_error(err, "could not store the secret");
        return {};
    }

    Result<std::string> read(const std::string& service, const std::string& user) override {
        GError* err = nullptr;
        gchar* pw = secret_password_lookup_sync(schema(), nullptr, &err, "service", service.c_str(), "user",
                                                user.c_str(), nullptr);
        // An error wins over any returned password, which is freed before the error is reported.
        if (err) {
            if (pw) secret_password_free(pw);
            return take_error(err, "could not read the secret");
        }
        // No error and no password means no item matched.
        if (!pw) return Error("No matching entry found in secure storage");
        std::string out(pw);
        secret_password_free(pw);
        return out;
    }

    Status remove(const std::string& service, const std::string& user) override {
        GError* err = nullptr;
        gboolean removed = secret_password_clear_sync(schema(), nullptr, &err, "service", service.c_str(), "user",
                                                      user.c_str(), nullptr);
        if (err) return take_error(err, "could not delete the secret");
        // False without an error means no item matched the attributes.
        if (!removed) return Error("No matching entry found in secure storage");
        return {};
    }
};

} // namespace

std::shared_ptr<CredentialStore> make_secret_service_store() { return std::make_shared<SecretServiceStore>(); }

} // namespace pb::platform
