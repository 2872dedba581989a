// The Windows update installer's program: its files come from the payload
// table that cmake/windows_setup.cmake generates around the built program.
#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/self_exe.hpp"
#include "setup.hpp"

namespace pb::winsetup {
extern const PayloadFile kPayload[];
extern const std::size_t kPayloadCount;
} // namespace pb::winsetup

int main(int argc, char** argv) {
    using namespace pb;
    auto say = [](const std::string& line) { std::fprintf(stderr, "Pebblehorn setup: %s\n", line.c_str()); };
    int code = winsetup::run(platform::own_arguments(argc, argv), {winsetup::kPayload, winsetup::kPayloadCount}, say);
    if (code == platform::setup::kBadArguments)
        say("usage: <setup>.exe /passive /wait <pid> /dir <folder> [/restart [<argument>...]]");
    return code;
}
