// The installer as a child Java process, and the summary of what it printed.
#include "core/fs.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "loaders/install.hpp"
#include "paths/paths.hpp"
#include "platform/process.hpp"

namespace pb::loaders {

std::vector<std::string> last_output_lines(std::string_view raw, size_t n) {
    namespace uc = pb::unicode;
    // The raw output goes through decode and encode before splitting, the same round trip export's
    // text_name uses for names that are not valid UTF-8.
    std::string decoded = uc::encode(uc::decode(raw));
    std::string_view text = decoded;
    std::vector<std::string_view> lines;
    size_t start = 0;
    // Splits on '\n' and drops a '\r' only from lines ended by '\n'. A final '\n' adds no empty
    // line, because the loop stops at the end of the text. For example, "a\r\nb\n" gives ["a",
    // "b"], and empty output gives no lines.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t next = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = next;
    }
    std::vector<std::string> out;
    size_t from = lines.size() > n ? lines.size() - n : 0;
    for (size_t i = from; i < lines.size(); ++i) out.push_back(std::string(lines[i]));
    return out;
}

Result<InstallerRun> run_installer(const stdfs::path& java, const stdfs::path& jar, std::chrono::milliseconds limit) {
    platform::SpawnOptions options;
    options.args = {"-jar", fs::path_to_utf8(jar), "--installClient", fs::path_to_utf8(meta_dir())};
    options.cwd = cache_dir();
    // The tail is what explains a failure.
    platform::CaptureLimits limits{limit, INSTALLER_OUTPUT_LIMIT, true};
    // The capture runs off the calling thread through spawn_blocking, and get() waits for it. Only
    // a failed spawn or capture becomes an error; a non-zero exit or a timeout is reported in
    // InstallerRun, and install_with_installer judges it.
    auto done = rt::spawn_blocking([&] { return platform::capture(java, options, limits); });
    PB_ASSIGN(auto captured, done.get());
    return InstallerRun{captured.exit_code, captured.timed_out, std::move(captured.out), std::move(captured.err)};
}

} // namespace pb::loaders
