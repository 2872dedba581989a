#pragma once
// The operating system's credential store: generic secrets addressed by a
// service name and a user key. Linux: Secret Service through libsecret;
// Windows: generic credentials of the Credential Manager. Tests install the
// in-memory store. Secrets pass through here only; they are never logged and
// never part of an error text.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "core/error.hpp"

namespace pb::platform {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // Checks that an entry can be addressed; does not look the secret up.
    virtual Status open(const std::string& service, const std::string& user) = 0;
    virtual Status write(const std::string& service, const std::string& user, const std::string& secret) = 0;
    // Fails also when no such credential exists.
    virtual Result<std::string> read(const std::string& service, const std::string& user) = 0;
    virtual Status remove(const std::string& service, const std::string& user) = 0;
};

// One addressed credential; the operations go to the store it came from.
class CredentialEntry {
public:
    CredentialEntry(std::shared_ptr<CredentialStore> store, std::string service, std::string user)
        : store_(std::move(store)), service_(std::move(service)), user_(std::move(user)) {}
    Status write(const std::string& secret) const { return store_->write(service_, user_, secret); }
    Result<std::string> read() const { return store_->read(service_, user_); }
    Status remove() const { return store_->remove(service_, user_); }
    const std::string& user() const { return user_; }

private:
    std::shared_ptr<CredentialStore> store_;
    std::string service_;
    std::string user_;
};

// The process-wide store: the system's own unless a test installed another.
std::shared_ptr<CredentialStore> credential_store();
void set_credential_store(std::shared_ptr<CredentialStore> store);
Result<CredentialEntry> credential_entry(const std::string& service, const std::string& user);

// The system's store: Secret Service on Linux, the Credential Manager on Windows.
std::shared_ptr<CredentialStore> make_system_credential_store();
std::shared_ptr<CredentialStore> make_secret_service_store(); // Linux only

// In-memory stand-in with switches that make single operations fail.
class MemoryCredentialStore : public CredentialStore {
public:
    Status open(const std::string& service, const std::string& user) override;
    Status write(const std::string& service, const std::string& user, const std::string& secret) override;
    Result<std::string> read(const std::string& service, const std::string& user) override;
    Status remove(const std::string& service, const std::string& user) override;

    // Test helpers (user keys only; the service is checked to be the same).
    std::map<std::string, std::string> snapshot() const;
    void fail_on(const std::string& operation, const std::string& user); // "open", "write", "read", "remove"
    int operations() const;

private:
    Status check(const std::string& op, const std::string& user) const;
    mutable std::mutex m_;
    std::map<std::pair<std::string, std::string>, std::string> secrets_;
    std::set<std::pair<std::string, std::string>> failing_;
    int ops_ = 0;
};

} // namespace pb::platform
