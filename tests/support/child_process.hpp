#pragma once
// A test's work done in a child process of its own (Linux): one that changes
// what the process may do (its powers, its mount namespace) without
// changing the test process.
#include <functional>
#include <optional>
#include <string>

namespace pbtest {

#ifndef _WIN32
// Runs `body` in a forked child process and answers the text it answered;
// none when the child ended without answering (a crash, a failed fork).
std::optional<std::string> answer_of_child(const std::function<std::string()>& body);
#endif

} // namespace pbtest
