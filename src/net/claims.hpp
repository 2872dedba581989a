#pragma once
// Destinations being downloaded in this process: one download at a time per
// destination, so two batches never write the same ".part" file (internal).
#include <filesystem>
#include <string>
#include <string_view>

namespace pb::net::detail {

// The destination (UTF-8 text) as an absolute, normal path's text.
std::string claim_key(std::string_view dest);
bool try_claim(const std::string& key);
void claim(const std::string& key); // waits while another download holds it
void release(const std::string& key);

// Holds a claim for one scope.
class ClaimGuard {
public:
    explicit ClaimGuard(std::string key) : key_(std::move(key)) { claim(key_); }
    ~ClaimGuard() { release(key_); }
    ClaimGuard(const ClaimGuard&) = delete;
    ClaimGuard& operator=(const ClaimGuard&) = delete;

private:
    std::string key_;
};

} // namespace pb::net::detail
