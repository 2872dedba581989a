/*
 * Holds the process-wide credential store behind a mutex and creates the system's store on first
 * request unless another was installed. Also implements the in-memory store, which keeps secrets
 * keyed by (service, user) and counts every operation, failed ones included. It fails an operation
 * whenever its (operation name, user) pair was registered with fail_on.
 */
#include "platform/credentials.hpp"

namespace pb::platform {

namespace {
std::mutex g_store_m;
// The function-local static is built on first use, and every access to it happens under g_store_m.
std::shared_ptr<CredentialStore>& slot() {
    static std::shared_ptr<CredentialStore> store;
    return store;
}
} // namespace

std::shared_ptr<CredentialStore> credential_store() {
    std::lock_guard g(g_store_m);
    // The system store is created only while the slot is empty; installing null with
    // set_credential_store makes the next call build it again.
    if (!slot()) slot() = make_system_credential_store();
    return slot();
}

void set_credential_store(std::shared_ptr<CredentialStore> store) {
    std::lock_guard g(g_store_m);
    slot() = std::move(store);
}

Result<CredentialEntry> credential_entry(const std::string& service, const std::string& user) {
    auto store = credential_store();
    // open runs before the entry is built, so an address the store rejects yields an error instead
    // of an entry.
    PB_TRY(store->open(service, user));
    return CredentialEntry(std::move(store), service, user);
}

// ---- in-memory store -----------------------------------------------------------

Status MemoryCredentialStore::check(const std::string& op, const std::string& user) const {
    // Matches on operation and user only; the service plays no part in making a call fail.
    if (failing_.count({op, user})) return Error("Platform secure storage failure: test failure (" + op + ")");
    return {};
}

Status MemoryCredentialStore::open(const std::string&, const std::string& user) {
    std::lock_guard g(m_);
    // Counted before the failure check, so operations() includes calls that failed.
    ++ops_;
    return check("open", user);
}

Status MemoryCredentialStore::write(const std::string& service, const std::string& user, const std::string& secret) {
    std::lock_guard g(m_);
    ++ops_;
    PB_TRY(check("write", user));
    secrets_[{service, user}] = secret;
    return {};
}

Result<std::string> MemoryCredentialStore::read(const std::string& service, const std::string& user) {
    std::lock_guard g(m_);
    ++ops_;
    PB_TRY(check("read", user));
    auto it = secrets_.find({service, user});
    if (it == secrets_.end()) return Error("No matching entry found in secure storage");
    return it->second;
}

Status MemoryCredentialStore::remove(const std::string& service, const std::string& user) {
    std::lock_guard g(m_);
    ++ops_;
    PB_TRY(check("remove", user));
    if (!secrets_.erase({service, user})) return Error("No matching entry found in secure storage");
    return {};
}

std::map<std::string, std::string> MemoryCredentialStore::snapshot() const {
    std::lock_guard g(m_);
    std::map<std::string, std::string> out;
    // Keyed by user alone, so two services with the same user collapse into one entry, and the
    // later one in map order wins.
    for (const auto& [key, secret] : secrets_) out[key.second] = secret;
    return out;
}

void MemoryCredentialStore::fail_on(const std::string& operation, const std::string& user) {
    std::lock_guard g(m_);
    failing_.insert({operation, user});
}

int MemoryCredentialStore::operations() const {
    std::lock_guard g(m_);
    return ops_;
}

} // namespace pb::platform
