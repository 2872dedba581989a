/*
 * Lets a test make the file layer fail on purpose while an InjectedFault lives: the constructor
 * stores the call, name and errno code in one static SeamAnswer and registers a lambda that reads
 * it, and the destructor clears the seam. A second object replaces the first one's answer.
 */
#include "support/fs_seam.hpp"

#include <filesystem>

#include "core/fs.hpp"

namespace pbtest {

namespace {
// What the seam answers now.
struct SeamAnswer {
    std::string call, name;
    int code = 0;
};
SeamAnswer& fault() {
    static SeamAnswer f;
    return f;
}
} // namespace

InjectedFault::InjectedFault(std::string call, std::string name, int code) {
    fault() = {std::move(call), std::move(name), code};
    pb::fs::set_fault_seam([](std::string_view call, const std::filesystem::path& p, const std::filesystem::path&) {
        const auto& f = fault();
        // Any other call answers 0, which leaves the real operation alone; "*" matches every
        // entry, any other name only an equal last path component under same_name.
        if (call != f.call) return 0;
        return f.name == "*" || pb::fs::same_name(pb::fs::path_to_utf8(p.filename()), f.name) ? f.code : 0;
    });
}

InjectedFault::~InjectedFault() { pb::fs::set_fault_seam(nullptr); }

} // namespace pbtest
