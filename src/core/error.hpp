#pragma once
// Error values and results. A failure is a chain of messages, outermost first;
// a failed command answers the chain on one line joined by ": ".
#include <string>
#include <utility>
#include <variant>
#include <vector>
#include <system_error>

namespace pb {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }
    static Error from_errno(int err);                    // the bare system message
    static Error from_system(const std::error_code& ec); // the bare system message
    // A code of the operating system's own calls, with the system's text:
    // errno on Linux, a Windows error code (FormatMessageW) on Windows.
    static Error from_os(int code);

    // A new outer message over this error.
    Error context(std::string outer) const& {
        Error e;
        e.missing_ = missing_;
        e.chain_.reserve(chain_.size() + 1);
        e.chain_.push_back(std::move(outer));
        e.chain_.insert(e.chain_.end(), chain_.begin(), chain_.end());
        return e;
    }
    Error context(std::string outer) && {
        chain_.insert(chain_.begin(), std::move(outer));
        return std::move(*this);
    }

    const std::vector<std::string>& chain() const { return chain_; }
    const std::string& outermost() const;
    std::string to_string() const; // "outer: cause: cause"
    // Whether the innermost cause is the system's "no such file or directory".
    bool missing() const { return missing_; }

private:
    std::vector<std::string> chain_;
    bool missing_ = false;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& { return std::get<1>(v_); }
    Error&& error() && { return std::get<1>(std::move(v_)); }

    // Adds an outer message when this is an error.
    Result context(std::string outer) && {
        if (ok()) return std::move(*this);
        return std::move(std::get<1>(v_)).context(std::move(outer));
    }
    T value_or(T fallback) && { return ok() ? std::move(value()) : std::move(fallback); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : err_(std::move(error)), failed_(true) {}
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const& { return err_; }
    Error&& error() && { return std::move(err_); }
    Result context(std::string outer) && {
        if (ok()) return {};
        return std::move(err_).context(std::move(outer));
    }

private:
    Error err_;
    bool failed_ = false;
};

using Status = Result<void>;

inline Status ok() { return {}; }

} // namespace pb

#define PB_CAT_(a, b) a##b
#define PB_CAT(a, b) PB_CAT_(a, b)

// PB_TRY(expr): return the error of a failed Result from the enclosing function.
#define PB_TRY(expr)                                                   \
    do {                                                               \
        auto&& pb_try_r_ = (expr);                                     \
        if (!pb_try_r_) return std::move(pb_try_r_).error();           \
    } while (0)

// PB_TRY_CTX(expr, outer): the same, adding an outer message.
#define PB_TRY_CTX(expr, outer)                                        \
    do {                                                               \
        auto&& pb_try_r_ = (expr);                                     \
        if (!pb_try_r_) return std::move(pb_try_r_).error().context(outer); \
    } while (0)

// PB_ASSIGN(decl, expr): `auto x` or an existing lvalue gets the value of a Result.
#define PB_ASSIGN(decl, expr) PB_ASSIGN_IMPL_(PB_CAT(pb_r_, __LINE__), decl, expr)
#define PB_ASSIGN_IMPL_(tmp, decl, expr)                               \
    auto tmp = (expr);                                                 \
    if (!tmp) return std::move(tmp).error();                           \
    decl = std::move(*tmp)

// PB_ASSIGN_CTX(decl, expr, outer): the same, adding an outer message.
#define PB_ASSIGN_CTX(decl, expr, outer) PB_ASSIGN_CTX_IMPL_(PB_CAT(pb_r_, __LINE__), decl, expr, outer)
#define PB_ASSIGN_CTX_IMPL_(tmp, decl, expr, outer)                    \
    auto tmp = (expr);                                                 \
    if (!tmp) return std::move(tmp).error().context(outer);            \
    decl = std::move(*tmp)
