#include "signing.hpp"

#include <cstdlib>
#include <stdexcept>

namespace pbtest {
namespace {

void run(const std::string& command) {
    if (std::system((command + " </dev/null >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

} // namespace

TestKey::TestKey(const fs::path& folder) : dir(folder), pub(folder / "test.pub"), sec(folder / "test.key") {
    fs::create_directories(dir);
    run("minisign -G -W -f -p " + quoted(pub) + " -s " + quoted(sec));
}

std::string TestKey::public_text() const { return read_file(pub); }

std::string TestKey::sign(const fs::path& file, const std::string& trusted_comment, bool legacy) const {
    fs::path sig = file;
    sig += ".minisig";
    fs::remove(sig);
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(sec) + " -m " + quoted(file) + " -x " +
        quoted(sig) + " -t '" + trusted_comment + "'");
    return read_file(sig);
}

std::string release_comment(const std::string& version, const std::string& target) {
    return "timestamp:1700000000 file:pebblehorn version:" + version + " target:" + target;
}

} // namespace pbtest
