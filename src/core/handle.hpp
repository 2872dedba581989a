#pragma once
// The system's handle for an open file, folder or pipe, owned. Apart from the
// file layer (core/fs.hpp) so that the process layer can hold pipes without
// the rest of the file layer.
#include <cstdint>
#include <utility>

#include "core/error.hpp"

namespace pb::os {

// A file descriptor on POSIX systems, a HANDLE (as an integer) on Windows.
// -1 is "none" on both.
#if defined(_WIN32)
using NativeHandle = std::intptr_t;
#else
using NativeHandle = int;
#endif
inline constexpr NativeHandle kNoHandle = -1;

// An owned handle, closed when it goes. Move-only.
class Fd {
public:
    Fd() = default;
    explicit Fd(NativeHandle h) : h_(h) {}
    Fd(Fd&& o) noexcept : h_(std::exchange(o.h_, kNoHandle)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    NativeHandle get() const { return h_; }
    bool valid() const { return h_ != kNoHandle; }
    NativeHandle release() { return std::exchange(h_, kNoHandle); }
    void reset(NativeHandle h = kNoHandle);
    // Closes now and answers the system's verdict (a write may fail only here).
    Status close();

private:
    NativeHandle h_ = kNoHandle;
};

} // namespace pb::os
