#include "net/claims.hpp"

#include <condition_variable>
#include <mutex>
#include <unordered_set>

#include "core/fs.hpp"

namespace pb::net::detail {
namespace {

struct Claims {
    std::mutex m;
    std::condition_variable cv;
    std::unordered_set<std::string> held;
};

Claims& claims() {
    static auto* c = new Claims;
    return *c;
}

} // namespace

std::string claim_key(std::string_view text) {
    // The form the file layer hands the system, keyed as the file system
    // compares names: two spellings of one file are one claim.
    auto dest = fs::system_form(fs::path_from_utf8(text));
    std::error_code ec;
    auto abs = dest.is_absolute() ? dest : std::filesystem::absolute(dest, ec);
    return fs::name_key(fs::path_to_utf8((ec ? dest : abs).lexically_normal()));
}

bool try_claim(const std::string& key) {
    auto& c = claims();
    std::lock_guard g(c.m);
    return c.held.insert(key).second;
}

void claim(const std::string& key) {
    auto& c = claims();
    std::unique_lock lk(c.m);
    c.cv.wait(lk, [&] { return !c.held.count(key); });
    c.held.insert(key);
}

void release(const std::string& key) {
    auto& c = claims();
    {
        std::lock_guard g(c.m);
        c.held.erase(key);
    }
    c.cv.notify_all();
}

} // namespace pb::net::detail
