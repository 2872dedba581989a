/*
 * Parses the test-only command-line options into a TestOptions record, then installs them: the
 * update key, the kill point, the network routing and a fault hook for the file layer. The hook is
 * a plain function with no captures, so it reads the file options from function-local statics.
 * apply_test_options fills those statics before it installs the hook. take_test_option reads one
 * option per call and moves the index past that option's value.
 */
#include "app/test_options.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>

#include "core/fs.hpp"
#include "core/kill_point.hpp"
#include "net/net.hpp"
#include "updates/updater.hpp"

namespace pb::app {

namespace {

// "BYTES:SECONDS", both positive decimals.
bool read_low_speed(std::string_view v, TestOptions& out) {
    // Only the first colon splits the text, so "10:5:2" fails because "5:2" is not a whole number.
    auto colon = v.find(':');
    if (colon == std::string_view::npos) return false;
    long bytes = 0, seconds = 0;
    // A part passes only when all of it is a decimal number above zero; "0", "-3", "12x" and an
    // empty part all fail.
    auto number = [](std::string_view s, long& n) {
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
        return ec == std::errc() && end == s.data() + s.size() && n > 0;
    };
    if (!number(v.substr(0, colon), bytes) || !number(v.substr(colon + 1), seconds)) return false;
    out.low_speed_bytes = bytes;
    out.low_speed_seconds = seconds;
    return true;
}

// The folder taken as another disk (--other-disk), fixed before any command runs.
std::filesystem::path& other_disk() {
    static std::filesystem::path folder;
    return folder;
}

// The name whose removals, and moves elsewhere, are refused (--unremovable).
std::string& unremovable() {
    static std::string name;
    return name;
}

// The name of the folders taken as mount points (--mount-point).
std::string& mount_point() {
    static std::string name;
    return name;
}

// The name whose removals wait (--held-removal), and the file they wait for.
std::string& held_removal() {
    static std::string name;
    return name;
}
std::filesystem::path& removal_release() {
    static std::filesystem::path file;
    return file;
}

// Polls every 10 ms, at most 12000 times (about two minutes), and then goes on even if the file
// never appears.
void wait_for_release() {
    for (int i = 0; i < 12000 && !fs::exists(removal_release()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// An empty name matches nothing, so an option that was never set never triggers; only the last
// path component is compared.
bool named(const std::filesystem::path& p, const std::string& name) {
    return !name.empty() && fs::same_name(fs::path_to_utf8(p.filename()), name);
}

// The file layer's answers for all four.
int test_fault(std::string_view call, const std::filesystem::path& from, const std::filesystem::path& to) {
    // The wait comes before every other check, so a held removal that is also unremovable still
    // waits and then gets EACCES.
    if (call == "remove" && named(from, held_removal())) wait_for_release();
    // While an other disk is set, every rename is answered here alone. For example, from inside
    // FOLDER to outside gives EXDEV, and both inside or both outside gives 0.
    if (call == "rename" && !other_disk().empty()) {
        auto inside = [](const std::filesystem::path& p) { return fs::is_within(other_disk(), fs::absolute(p)); };
        return inside(from) != inside(to) ? EXDEV : 0;
    }
    if ((call == "remove" || call == "rename") && named(from, unremovable())) return EACCES;
    if (call == "device" && named(from, mount_point())) return EXDEV;
    return 0;
}

} // namespace

bool take_test_option(std::size_t& i, const std::vector<std::string>& args, TestOptions& out) {
    std::string_view a = args[i];
    // An option that stands last, with no value after it, is refused here before i moves, known
    // option or not.
    if (i + 1 >= args.size()) return false;
    // The index has already moved past the value, even when the value is malformed and false is
    // returned.
    if (a == "--low-speed") return read_low_speed(args[++i], out);
    if (a == "--ca") out.ca_file = args[++i];
    else if (a == "--connect-to") out.connect_to.emplace_back(args[++i]);
    else if (a == "--update-key") out.update_key_file = args[++i];
    else if (a == "--kill-at") out.kill_at = args[++i];
    else if (a == "--other-disk") out.other_disk = args[++i];
    else if (a == "--unremovable") out.unremovable = args[++i];
    else if (a == "--mount-point") out.mount_point = args[++i];
    else if (a == "--held-removal") {
        std::string_view v = args[++i];
        auto colon = v.find(':');
        // Splits at the first colon, so FILE may hold colons: "cache:C:\r" gives name "cache" and
        // file "C:\r", while ":x", "x:" and "x" are refused.
        if (colon == std::string_view::npos || colon == 0 || colon + 1 == v.size()) return false;
        out.held_removal = v.substr(0, colon);
        out.removal_release = v.substr(colon + 1);
    }
    else return false;
    return true;
}

Status apply_test_options(const TestOptions& o) {
    // The key file is read whole in binary and parsed first, so a key that does not parse fails
    // the call before it replaces the built-in one.
    if (!o.update_key_file.empty()) {
        std::ifstream in(fs::path_from_utf8(o.update_key_file), std::ios::binary);
        if (!in) return Error("cannot read " + o.update_key_file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        PB_TRY_CTX(updates::parse_public_key(text), "reading " + o.update_key_file);
        updates::set_test_public_key(std::move(text));
    }
    if (!o.kill_at.empty()) arm_kill_point(o.kill_at);
    if (!o.other_disk.empty()) other_disk() = fs::absolute(fs::path_from_utf8(o.other_disk));
    // These four are assigned even when empty, so a later call clears values that an earlier call
    // set.
    unremovable() = o.unremovable;
    mount_point() = o.mount_point;
    held_removal() = o.held_removal;
    removal_release() = fs::path_from_utf8(o.removal_release);
    // The hook is installed only when some file fault is asked for; nothing here removes it again.
    if (!o.other_disk.empty() || !o.unremovable.empty() || !o.mount_point.empty() || !o.held_removal.empty())
        fs::set_fault_seam(test_fault);
    // read_low_speed sets both values together, so checking the byte count alone is enough to
    // detect --low-speed.
    if (!o.ca_file.empty() || !o.connect_to.empty() || o.low_speed_bytes > 0)
        net::set_test_routing({o.ca_file, o.connect_to, o.low_speed_seconds, o.low_speed_bytes});
    return {};
}

} // namespace pb::app
