// The Windows credential store: generic credentials of the Credential
// Manager, one per service and user key. The target name is
// "<service>/<user key>", the credential's user name the user key, and the
// blob the secret's UTF-8 bytes.
#include <vector>

#include <windows.h>
#include <wincred.h>

#include "platform/credentials.hpp"
#include "platform/windows_util.hpp"

namespace pb::platform {
namespace {

// Wraps the system's error for `code` with the action, for example "could not store the secret".
Error failure(const char* doing, DWORD code) {
    return win::error(code).context(std::string("Platform secure storage failure: ") + doing);
}

// Every operation passes through here, so a bad name fails before the Credential Manager is
// called. Example: service "pb" and user "alice" give the target L"pb/alice".
Result<std::wstring> target_of(const std::string& service, const std::string& user) {
    if (service.empty() || user.empty()) return Error("Platform secure storage failure: empty credential name");
    // An embedded NUL would cut the name short once it is passed as a C string.
    if (service.find('\0') != std::string::npos || user.find('\0') != std::string::npos)
        return Error("Platform secure storage failure: credential name holds a NUL character");
    auto target = win::wide(service + "/" + user);
    // The length is counted in UTF-16 units after conversion, not in UTF-8 bytes.
    if (target.size() > CRED_MAX_GENERIC_TARGET_NAME_LENGTH)
        return Error("Platform secure storage failure: credential name too long");
    return target;
}

class WindowsCredentialStore : public CredentialStore {
public:
    Status open(const std::string& service, const std::string& user) override {
        PB_TRY(target_of(service, user));
        return {};
    }

    Status write(const std::string& service, const std::string& user, const std::string& secret) override {
        PB_ASSIGN(auto target, target_of(service, user));
        // The limit is checked on the UTF-8 bytes, which form the blob as they are.
        if (secret.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE)
            return Error("Platform secure storage failure: the secret is longer than the credential store allows");
        auto name = win::wide(user);
        // Copied into a separate buffer so it can be zeroed after the write, whatever the result.
        std::vector<BYTE> blob(secret.begin(), secret.end());
        CREDENTIALW c{};
        c.Type = CRED_TYPE_GENERIC;
        c.TargetName = target.data();
        c.UserName = name.data();
        c.CredentialBlobSize = static_cast<DWORD>(blob.size());
        // An empty secret is written as a zero-size blob with a null pointer.
        c.CredentialBlob = blob.empty() ? nullptr : blob.data();
        c.Persist = CRED_PERSIST_LOCAL_MACHINE;
        BOOL ok = ::CredWriteW(&c, 0);
        // The error code is read right after CredWriteW, before any other call can change it.
        DWORD code = ok ? 0 : ::GetLastError();
        ::SecureZeroMemory(blob.data(), blob.size());
        if (!ok) return failure("could not store the secret", code);
        return {};
    }

    Result<std::string> read(const std::string& service, const std::string& user) override {
        PB_ASSIGN(auto target, target_of(service, user));
        PCREDENTIALW c = nullptr;
        if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &c)) {
            DWORD code = ::GetLastError();
            // A missing credential gets the same "No matching entry" text the other stores use.
            if (code == ERROR_NOT_FOUND) return Error("No matching entry found in secure storage");
            return failure("could not read the secret", code);
        }
        // The blob is copied before the system's buffer is zeroed and freed.
        std::string out(reinterpret_cast<const char*>(c->CredentialBlob), c->CredentialBlobSize);
        ::SecureZeroMemory(c->CredentialBlob, c->CredentialBlobSize);
        ::CredFree(c);
        return out;
    }

    Status remove(const std::string& service, const std::string& user) override {
        PB_ASSIGN(auto target, target_of(service, user));
        if (!::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
            DWORD code = ::GetLastError();
            // A missing credential gets the same "No matching entry" text as read.
            if (code == ERROR_NOT_FOUND) return Error("No matching entry found in secure storage");
            return failure("could not delete the secret", code);
        }
        return {};
    }
};

} // namespace

std::shared_ptr<CredentialStore> make_system_credential_store() {
    return std::make_shared<WindowsCredentialStore>();
}

} // namespace pb::platform
