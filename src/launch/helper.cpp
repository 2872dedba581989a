#include "launch/helper.hpp"

#include "core/fs.hpp"

namespace pb::launch {

namespace {

constexpr const char* kHelperClass = "pebblehorn.Launch";

} // namespace

Result<std::filesystem::path> ensure_helper(const std::filesystem::path& folder) {
    const auto file = folder / "pebblehorn" / "Launch.class";
    const auto bytes = helper_class_bytes();
    auto present = fs::read_file(file);
    if (!present || *present != bytes)
        PB_TRY_CTX(fs::write_atomic(file, bytes, ".class.tmp"), "writing " + fs::path_to_utf8(file));
    return folder;
}

Result<HiddenStart> hidden_start(const GameCommand& command, std::optional<uint32_t> java_major,
                                 const std::filesystem::path& helper_dir, std::string_view secret,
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
    s.args.push_back("-Xbootclasspath/a:" + fs::path_to_utf8(helper_dir));
    s.args.push_back(kHelperClass);
    for (size_t i = main_at; i < command.args.size(); ++i) {
        s.input += command.args[i];
        s.input += '\0';
    }
    return s;
}

} // namespace pb::launch
