// The copy phase: one shared index hands out single files to 2..12 threads.
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "core/fs.hpp"
#include "importer/importer.hpp"
#include "platform/sysinfo.hpp"
#include "progress/progress.hpp"

namespace pb::importer {
namespace {

// The destination's folder, made with every missing ancestor.
Status make_parent(const stdfs::path& dest, stdfs::path::string_type& last_made) {
    auto parent = dest.parent_path();
    if (parent.native() == last_made) return {};
    PB_TRY(fs::create_dirs(parent));
    last_made = parent.native();
    return {};
}

Status copy_one(const fs::Dir& root, const FileCopy& f, stdfs::path::string_type& last_made) {
    PB_TRY(make_parent(f.dest, last_made));
    fs::Info info;
    PB_ASSIGN(fs::Fd in, root.open_regular_beneath(f.rel, &info));
    PB_ASSIGN(fs::Fd out, fs::create_file(f.dest, info.mode & 0777, true));
    return fs::copy_fd(in, out, info.size);
}

} // namespace

unsigned copy_thread_count(uint64_t cpus) {
    if (cpus == 0) return 4;
    return static_cast<unsigned>(std::clamp<uint64_t>(cpus, 2, 12));
}

void for_each_parallel(size_t n, unsigned threads, const std::function<void(unsigned, size_t)>& fn) {
    std::atomic<size_t> next{0};
    std::vector<std::jthread> pool;
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (size_t i; (i = next.fetch_add(1)) < n;) fn(t, i);
        });
    // every thread has ended when the pool goes
}

CopyResult copy_parallel(const SourceFolder& src, const FileList& files, Progress& progress, unsigned threads) {
    if (threads == 0) threads = copy_thread_count(platform::available_cpus());
    std::atomic<uint64_t> copied{0};
    std::mutex errors_m;
    std::vector<std::string> errors;
    // The last folder each thread made, so a run of files in one folder makes it once.
    std::vector<stdfs::path::string_type> last_made(threads);
    for_each_parallel(files.size(), threads, [&](unsigned worker, size_t i) {
        auto st = copy_one(src.dir(), files[i], last_made[worker]);
        if (st) {
            copied.fetch_add(1);
        } else {
            auto text = path_text(src.path() / fs::path_from_utf8(files[i].rel)) + ": " + st.error().to_string();
            std::lock_guard g(errors_m);
            errors.push_back(std::move(text));
        }
        progress.tick();
    });
    return {copied.load(), std::move(errors)};
}

} // namespace pb::importer
