#include "core/kill_point.hpp"

#include <cstdlib>

namespace pb {
namespace {
std::string& armed() {
    static std::string name;
    return name;
}
} // namespace

void arm_kill_point(std::string name) { armed() = std::move(name); }

void kill_point(std::string_view name) {
    if (!armed().empty() && armed() == name) std::_Exit(137);
}

} // namespace pb
