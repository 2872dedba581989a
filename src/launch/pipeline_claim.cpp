/*
 * Holds a process-wide set of claimed instance ids under one mutex: a claim inserts its id or
 * fails on a duplicate, and destroying the claim erases it.
 */
#include <mutex>
#include <set>

#include "launch/prepare.hpp"

namespace pb::launch {

namespace {
std::mutex claims_m;
std::set<std::string, std::less<>> claims;
} // namespace

PipelineClaim::~PipelineClaim() {
    // A moved-from claim has an empty id and releases nothing.
    if (id_.empty()) return;
    std::lock_guard g(claims_m);
    claims.erase(id_);
}

Result<PipelineClaim> claim_pipeline(const std::string& id) {
    std::lock_guard g(claims_m);
    if (!claims.insert(id).second) return Error("This instance is already being installed or started");
    return PipelineClaim(id);
}

} // namespace pb::launch
