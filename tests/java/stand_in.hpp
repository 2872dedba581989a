#pragma once
// Stand-ins for Java in the Java tests. Linux: shell scripts, and the
// machine's own JDK 17. Windows: the fake Java program (java.exe in a
// runtime folder of its own, told by that folder what "-version" answers),
// and a fake JDK 17 made from it.
#include <gtest/gtest.h>

#include <string>

#include "support/testing.hpp"

namespace pbtest {

// What a stand-in answers to "-version": `out` on standard output, then
// `err` on standard error, then a sleep of `sleep_s` seconds.
struct JavaAnswer {
    std::string out, err;
    int sleep_s = 0;
};

// The stand-in's executable: `dir/name` (Linux), `dir/name/bin/java.exe`
// (Windows).
inline fs::path fake_java(const fs::path& dir, const std::string& name, const JavaAnswer& a) {
#ifdef _WIN32
    auto exe = dir / name / "bin" / "java.exe";
    fs::create_directories(exe.parent_path());
    fs::copy_file(fs::path(PB_FAKE_JAVA), exe);
    std::string script;
    if (!a.out.empty()) script += "out=" + a.out + "\n";
    if (!a.err.empty()) script += "err=" + a.err + "\n";
    if (a.sleep_s) script += "sleepMs=" + std::to_string(a.sleep_s * 1000) + "\n";
    write_file(dir / name / "fake-version.txt", script);
    return exe;
#else
    auto exe = dir / name;
    std::string script = "#!/bin/sh\n";
    if (!a.out.empty()) script += "echo '" + a.out + "'\n";
    if (!a.err.empty()) script += "echo '" + a.err + "' >&2\n";
    if (a.sleep_s) script += "sleep " + std::to_string(a.sleep_s) + "\n";
    write_file(exe, script);
    fs::permissions(exe, fs::perms(0755));
    return exe;
#endif
}

// A JDK 17 folder (JAVA_HOME): the machine's on Linux, a fake one on Windows.
inline const fs::path& jdk17() {
#ifdef _WIN32
    static TempDir dir;
    static fs::path home = [] {
        auto home = dir / "jdk-17";
        fs::create_directories(home / "bin");
        fs::copy_file(fs::path(PB_FAKE_JAVA), home / "bin" / "java.exe");
        write_file(home / "release", "JAVA_VERSION=\"17.0.9\"\n");
        return home;
    }();
    return home;
#else
    static const fs::path home = "/usr/lib/jvm/java-17-openjdk-amd64";
    return home;
#endif
}

// The java executable of a JDK folder, as the product names it.
inline fs::path java_in(const fs::path& jdk) {
#ifdef _WIN32
    return jdk / "bin" / "java.exe";
#else
    return jdk / "bin/java";
#endif
}

} // namespace pbtest
