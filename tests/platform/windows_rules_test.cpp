// The Windows command-line and search-path rules (pure text: tested on every
// system; the Windows suite also checks them against a real child).
#include <gtest/gtest.h>

#include "platform/windows_rules.hpp"

using namespace pb::platform;

TEST(WindowsRules, ArgumentsAreQuotedAsCommandLineToArgvWReadsThem) {
    struct Case {
        const char* arg;
        const char* quoted;
        bool always = false; // quoted even when nothing in it needs quotes
    } cases[] = {
        {"plain", "plain"},
        {"/S", "\"/S\"", true},
        {"C:\\no\\space\\", "\"C:\\no\\space\\\\\"", true},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"C:\\no\\space\\", "C:\\no\\space\\"},
        {"back\\slash", "back\\slash"},
        {"-Dx=caf\xc3\xa9", "-Dx=caf\xc3\xa9"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_windows_arg(c.arg, c.always), c.quoted) << c.arg;
}

TEST(WindowsRules, TheProgramIsAlwaysQuoted) {
    EXPECT_EQ(windows_command_line("C:\\Program Files\\Java\\bin\\java.exe", {"-version", "a b"}),
              "\"C:\\Program Files\\Java\\bin\\java.exe\" -version \"a b\"");
}

TEST(WindowsRules, SearchPathsSplitAtSemicolonsOutsideQuotes) {
    struct Case {
        const char* text;
        std::vector<std::string> parts;
    } cases[] = {
        {"C:\\a;C:\\b", {"C:\\a", "C:\\b"}},
        {";;C:\\a;;", {"C:\\a"}},
        {"\"C:\\odd;name\\bin\";C:\\b", {"C:\\odd;name\\bin", "C:\\b"}},
        {"C:\\Program Files\\Java\\bin", {"C:\\Program Files\\Java\\bin"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_windows_search_path(c.text), c.parts) << c.text;
}
