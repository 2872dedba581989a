/*
 * Tests for the rule evaluator that decides whether a library or argument applies to a platform,
 * the host platform record, and Maven coordinate to path conversion. Rule cases run once per
 * platform record, so the same table shows how OS and arch matching depend on the record passed
 * in. maven_path is checked on well-formed, odd-but-accepted and rejected coordinates.
 */
#include <gtest/gtest.h>

#include "mojang/rules.hpp"

using namespace pb::mojang;
using pb::platform::OsConstants;

namespace {

// An os block is attached only when an OS name or arch is given, so rule("allow") has no os
// condition at all.
Rule rule(std::string action, std::optional<std::string> os = {}, std::optional<std::string> arch = {},
          std::optional<Features> features = {}) {
    Rule r{std::move(action), std::nullopt, std::move(features)};
    if (os || arch) r.os = OsRule{std::move(os), std::move(arch)};
    return r;
}

} // namespace

// The same table runs against both platform records: `self` is the record's
// own OS name, `other` one it does not match.
TEST(Rules, TableForEachPlatform) {
    // Runs the table against the Linux and Windows records, not the host, so both OS names are
    // covered on either machine.
    for (const OsConstants* os : {&pb::platform::linux_os(), &pb::platform::windows_os()}) {
        std::string self(os->os_name);
        SCOPED_TRACE(self);
        // A capitalised OS name, used to show that name matching is case-sensitive.
        std::string capital = self;
        capital[0] = static_cast<char>(std::toupper(capital[0]));
        struct Case { std::vector<Rule> rules; Features features; bool allowed; };
        // The cases show that an empty list allows; the last matching rule decides; x86_64 matches
        // on both records while x86 does not; "Allow" counts as no allow. A required feature that
        // is missing counts as false, and an empty feature map always matches.
        std::vector<Case> cases = {
            {{}, {}, true},
            {{rule("allow")}, {}, true},
            {{rule("allow", "osx")}, {}, false},
            {{rule("allow"), rule("disallow", "osx")}, {}, true},
            {{rule("allow"), rule("disallow", self)}, {}, false},
            {{rule("allow", self)}, {}, true},
            {{rule("allow", std::nullopt, "x86")}, {}, false},
            {{rule("allow", std::nullopt, "x86_64")}, {}, true},
            {{rule("allow", capital)}, {}, false},
            {{rule("Allow")}, {}, false},
            {{rule("allow", std::nullopt, std::nullopt, Features{{"has_custom_resolution", true}})},
             {{"has_custom_resolution", true}}, true},
            {{rule("allow", std::nullopt, std::nullopt, Features{{"has_custom_resolution", true}})},
             {{"has_custom_resolution", false}}, false},
            {{rule("allow", std::nullopt, std::nullopt, Features{{"has_custom_resolution", true}})}, {}, false},
            {{rule("allow", std::nullopt, std::nullopt, Features{{"is_demo_user", false}})}, {}, true},
            {{rule("allow", std::nullopt, std::nullopt, Features{{"is_demo_user", false}})},
             {{"is_demo_user", true}}, false},
            {{rule("allow", std::nullopt, std::nullopt, Features{})}, {}, true},
        };
        for (size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(rules_allow(cases[i].rules, cases[i].features, *os), cases[i].allowed) << "case " << i;
    }
}

// Only the host record's name, classpath separator and java path differ per build; windows-x64 is
// checked on every build.
TEST(Rules, HostRecordIsThisSystems) {
#ifdef _WIN32
    EXPECT_EQ(pb::platform::host_os().os_name, "windows");
    EXPECT_EQ(pb::platform::host_os().classpath_sep, ";");
    EXPECT_EQ(pb::platform::host_os().java_exe, "bin/java.exe");
    EXPECT_TRUE(rules_allow({rule("allow", "windows")}, {}));
    EXPECT_FALSE(rules_allow({rule("allow", "linux")}, {}));
#else
    EXPECT_EQ(pb::platform::host_os().os_name, "linux");
    EXPECT_EQ(pb::platform::host_os().classpath_sep, ":");
    EXPECT_EQ(pb::platform::host_os().java_exe, "bin/java");
    EXPECT_TRUE(rules_allow({rule("allow", "linux")}, {}));
#endif
    EXPECT_EQ(pb::platform::windows_os().runtime_platform, "windows-x64");
}

// Group dots become slashes, a fourth part becomes a "-classifier" suffix and any later parts are
// ignored. Everything after the first '@' is the extension. Empty parts are accepted ("::" gives
// "///-.jar"), but fewer than three parts fail.
TEST(MavenPath, Table) {
    struct Case { std::string coord, expected; };
    std::vector<Case> cases = {
        {"org.lwjgl:lwjgl:3.3.3", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar"},
        {"org.lwjgl:lwjgl:3.3.3:natives-windows", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar"},
        {"org.lwjgl:lwjgl:3.3.3:natives-linux", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar"},
        {"g.h:a:1.0@zip", "g/h/a/1.0/a-1.0.zip"},
        {"g:a:1.0:c@zip", "g/a/1.0/a-1.0-c.zip"},
        {"g:a:v:c:x", "g/a/v/a-v-c.jar"},
        {"g:a:v@", "g/a/v/a-v."},
        {"g:a:v@x@y", "g/a/v/a-v.x@y"},
        {"::", "///-.jar"},
    };
    for (const auto& c : cases) {
        auto r = maven_path(c.coord);
        ASSERT_TRUE(r) << c.coord;
        EXPECT_EQ(*r, c.expected);
    }
    for (std::string bad : {"a:b", "a:b@zip", "", "a"}) {
        auto r = maven_path(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().to_string(), "bad maven coordinate: " + bad);
    }
}
