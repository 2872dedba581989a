#pragma once
// What the system rarely answers, answered on demand: the file layer's seam
// (fs::set_fault_seam), which tests on every system reach alike.
#include <string>

namespace pbtest {

// While this object lives, every call `call` of the file layer ("remove",
// "lookup", "device": see fs::FaultSeam) on an entry whose last name is
// `name` (as the file system compares names; "*": every entry) answers
// `code`, an errno value. One at a time.
class InjectedFault {
public:
    InjectedFault(std::string call, std::string name, int code);
    ~InjectedFault();
    InjectedFault(const InjectedFault&) = delete;
    InjectedFault& operator=(const InjectedFault&) = delete;
};

} // namespace pbtest
