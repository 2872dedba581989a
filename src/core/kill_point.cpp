#include "core/kill_point.hpp"

#include <cstdlib>

namespace pb {
namespace {
// Never destroyed: a thread may pass a kill point while the process's
// static objects go.
std::string& armed() {
    static auto* name = new std::string;
    return *name;
}
} // namespace

void arm_kill_point(std::string name) { armed() = std::move(name); }

void kill_point(std::string_view name) {
    if (!armed().empty() && armed() == name) std::_Exit(137);
}

} // namespace pb
