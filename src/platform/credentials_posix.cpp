// Secret Service (GNOME Keyring, KWallet) through libsecret. Each credential is
// one item with the attributes "service" and "user" in the default collection.
// libsecret, and the GLib libraries under it, are loaded on first use: a
// process that never touches a credential (the command runner installing a
// game) does not carry them.
#include <dlfcn.h>
#include <libsecret/secret.h>

#include "platform/credentials.hpp"

namespace pb::platform {

namespace {

// Function pointers resolved from libsecret at run time, with the variadic signatures of the sync
// calls. An empty `failure` means every pointer was bound.
struct Secret {
    using Store = gboolean (*)(const SecretSchema*, const gchar*, const gchar*, const gchar*, GCancellable*,
                               GError**, ...);
    using Lookup = gchar* (*)(const SecretSchema*, GCancellable*, GError**, ...);
    using Clear = gboolean (*)(const SecretSchema*, GCancellable*, GError**, ...);
    Store store = nullptr;
    Lookup lookup = nullptr;
    Clear clear = nullptr;
    void (*password_free)(gchar*) = nullptr;
    void (*error_free)(GError*) = nullptr;
    std::string failure; // why the library cannot be used
};

// Only the first missing symbol is recorded in `failure`, so the message names the earliest one
// lacking.
template <class F>
void bind(void* lib, const char* name, F& out, std::string& failure) {
    out = reinterpret_cast<F>(::dlsym(lib, name));
    if (!out && failure.empty()) failure = std::string("libsecret lacks ") + name;
}

const Secret& secret() {
    // The lambda runs once, as a static initialisation on first call, so a failed load is
    // remembered and never retried.
    static const Secret s = [] {
        Secret s;
        // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here rather
        // than on a later call. The handle is never closed, so bound pointers stay valid for the
        // process's life.
        void* lib = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = ::dlerror();
            s.failure = why ? why : "libsecret cannot be loaded";
            // Returns with every pointer still null and only `failure` set.
            return s;
        }
        bind(lib, "secret_password_store_sync", s.store, s.failure);
        bind(lib, "secret_password_lookup_sync", s.lookup, s.failure);
        bind(lib, "secret_password_clear_sync", s.clear, s.failure);
        bind(lib, "secret_password_free", s.password_free, s.failure);
        bind(lib, "g_error_free", s.error_free, s.failure); // from the GLib it pulls in
        return s;
    }();
    return s;
}

// The library's functions, or why there are none.
Result<const Secret*> library() {
    const auto& s = secret();
    // Every store operation except open goes through here, so an unloadable library becomes an
    // Error on each use instead of a call through a null pointer.
    if (!s.failure.empty()) return Error("Platform secure storage failure: " + s.failure);
    return &s;
}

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
    std::string text = err && err->message ? err->message : fallback;
    // take_error runs only after library() succeeded, so error_free is bound by then.
    if (err) secret().error_free(err);
    return Error("Platform secure storage failure: " + text);
}

class SecretServiceStore : public CredentialStore {
public:
    // open needs no library, so it succeeds even when libsecret cannot be loaded.
    Status open(const std::string& service, const std::string& user) override {
        if (service.empty() || user.empty()) return Error("Platform secure storage failure: empty credential name");
        return {};
    }

    Status write(const std::string& service, const std::string& user, const std::string& secret) override {
        PB_ASSIGN(auto lib, library());
        GError* err = nullptr;
        std::string label = service + " " + user;
        // Attribute name/value pairs end with nullptr, as the variadic signature expects.
        gboolean ok = lib->store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                                 nullptr, &err, "service", service.c_str(), "user", user.c_str(),
                                                 nullptr);
        if (!ok || err) return take_error(err, "could not store the secret");
        return {};
    }

    Result<std::string> read(const std::string& service, const std::string& user) override {
        PB_ASSIGN(auto lib, library());
        GError* err = nullptr;
        gchar* pw = lib->lookup(schema(), nullptr, &err, "service", service.c_str(), "user",
                                                user.c_str(), nullptr);
        // An error wins over any returned password, which is freed first.
        if (err) {
            if (pw) lib->password_free(pw);
            return take_error(err, "could not read the secret");
        }
        if (!pw) return Error("No matching entry found in secure storage");
        std::string out(pw);
        lib->password_free(pw);
        return out;
    }

    Status remove(const std::string& service, const std::string& user) override {
        PB_ASSIGN(auto lib, library());
        GError* err = nullptr;
        gboolean removed = lib->clear(schema(), nullptr, &err, "service", service.c_str(), "user",
                                                      user.c_str(), nullptr);
        if (err) return take_error(err, "could not delete the secret");
        // False without an error means no item matched the attributes.
        if (!removed) return Error("No matching entry found in secure storage");
        return {};
    }
};

} // namespace

std::shared_ptr<CredentialStore> make_secret_service_store() { return std::make_shared<SecretServiceStore>(); }
std::shared_ptr<CredentialStore> make_system_credential_store() { return make_secret_service_store(); }

} // namespace pb::platform
