#include "launch/helper.hpp"

#include "core/fs.hpp"

namespace pb::launch {

namespace {

constexpr const char* kHelperClass = "pebblehorn.Launch";
constexpr const char* kHelperJar = "pebblehorn-launch.jar";

// The regular file at `p` (a link there is not followed), whole.
Result<std::string> read_own_file(const std::filesystem::path& p) {
    PB_ASSIGN(fs::Fd in, fs::open_regular(p, fs::Follow::No));
    std::string out;
    char buf[16384];
    for (;;) {
        PB_ASSIGN(size_t n, fs::read_some(in, buf, sizeof buf));
        if (n == 0) return out;
        out.append(buf, n);
    }
}

} // namespace

Result<std::filesystem::path> ensure_helper(const std::filesystem::path& folder) {
    const auto jar = folder / kHelperJar;
    const std::string writing = "writing " + fs::path_to_utf8(jar);
    const auto bytes = helper_jar_bytes();
    (void)fs::set_mode(folder, 0700);
    auto present = read_own_file(jar);
    if (!present || *present != bytes) {
        // Written beside and renamed over whatever is there (a link there is
        // replaced, never written through), then checked as it now stands.
        PB_TRY_CTX(fs::write_atomic(jar, bytes, ".jar.tmp"), writing);
        (void)fs::set_mode(folder, 0700); // when it was made just now
        PB_ASSIGN_CTX(auto written, read_own_file(jar), writing);
        if (written != bytes) return Error("the file differs from the launcher's own").context(writing);
    }
    return jar;
}

Result<HiddenStart> hidden_start(const GameCommand& command, std::optional<uint32_t> java_major,
                                 const std::filesystem::path& helper_jar, std::string_view secret,
                                 const platform::OsConstants& os) {
    HiddenStart s;
    if (os.command_line_private) {
        s.args = command.args;
        return s;
    }
    if (java_major.value_or(17) >= 9) {
        s.args = {"@/dev/stdin"};
        s.input = arg_file_text(command.args);
        return s;
    }
    const auto main_at = std::min(command.main_class_at, command.args.size());
    for (size_t i = 0; i < main_at; ++i) {
        if (!secret.empty() && command.args[i].find(secret) != std::string::npos)
            return Error("a Java option of this version holds the access token; it cannot be passed to Java " +
                         std::to_string(*java_major) + " without showing it to other users");
        s.args.push_back(command.args[i]);
    }
    s.args.push_back("-Xbootclasspath/a:" + fs::path_to_utf8(helper_jar));
    s.args.push_back(kHelperClass);
    for (size_t i = main_at; i < command.args.size(); ++i) {
        s.input += command.args[i];
        s.input += '\0';
    }
    return s;
}

} // namespace pb::launch
