#include "core/error.hpp"

#include <cerrno>
#include <cstring>

namespace pb {

Error Error::from_errno(int err) {
    Error e(std::error_code(err, std::generic_category()).message() + " (os error " + std::to_string(err) + ")");
    e.missing_ = err == ENOENT;
    return e;
}

// errno values read with the C library's texts, the system's own codes with
// the system's (Error::from_os lives with the file layer of each system).
Error Error::from_system(const std::error_code& ec) {
    if (ec.category() == std::generic_category()) return from_errno(ec.value());
    if (ec.category() == std::system_category()) return from_os(ec.value());
    return Error(ec.message());
}

const std::string& Error::outermost() const {
    static const std::string empty;
    return chain_.empty() ? empty : chain_.front();
}

std::string Error::to_string() const {
    std::string out;
    for (size_t i = 0; i < chain_.size(); ++i) {
        if (i) out += ": ";
        out += chain_[i];
    }
    return out;
}

} // namespace pb
