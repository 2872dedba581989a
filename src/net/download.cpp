// One verified download with up to three attempts.
#include <thread>

#include "net/claims.hpp"
#include "net/transfer.hpp"

namespace pb::net {
namespace {

// Each attempt takes its own lease and a fresh Transfer, so nothing carries over from a failed
// try.
Status attempt(const DownloadJob& job) {
    detail::Lease lease;
    CURL* h = lease.get();
    detail::Transfer t(job);
    PB_TRY(t.begin(h));
    CURLcode rc = curl_easy_perform(h);
    return t.end(h, rc);
}

} // namespace

Status download(const DownloadJob& job) {
    PB_TRY(detail::check_https(job.url));
    // The claim is held across every attempt and pause, so no other download writes this
    // destination meanwhile.
    detail::ClaimGuard claim(detail::claim_key(job.dest));
    Error last;
    for (int i = 0; i < detail::kAttempts; ++i) {
        auto st = attempt(job);
        if (st) return {};
        // Only the latest attempt's error is kept for the final report.
        last = std::move(st).error();
        std::this_thread::sleep_for(detail::retry_pause(i));
    }
    return std::move(last).context("downloading " + job.url);
}

} // namespace pb::net
