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

// The limit counts UTF-16 units of the whole line: the quoted program, a
// blank before each argument and each argument as quoted. Windows starts a
// line of 32,766 units and no longer one (32,767 with the ending NUL): the
// figure stands here as Windows states it, not as the code names it.
TEST(WindowsRules, ALineFitsUpToTheSystemsLimit) {
    const std::string program = "C:\\java.exe"; // quoted: 13 units
    const size_t room = 32766 - 13 - 1;
    EXPECT_TRUE(fits_windows_command_line(program, {std::string(room, 'a')}));       // 32,766 units
    EXPECT_FALSE(fits_windows_command_line(program, {std::string(room + 1, 'a')}));  // 32,767 units
    EXPECT_FALSE(fits_windows_command_line(program, {std::string(room - 1, 'a') + " "})); // quoted: 2 more
    // Two bytes of UTF-8 are one unit; four bytes are two.
    std::string umlauts;
    for (size_t i = 0; i < room; ++i) umlauts += "\xc3\xbc";
    EXPECT_TRUE(fits_windows_command_line(program, {umlauts}));
    std::string emoji;
    for (size_t i = 0; i < room / 2; ++i) emoji += "\xf0\x9f\x99\x82";
    EXPECT_TRUE(fits_windows_command_line(program, {emoji}));
    EXPECT_FALSE(fits_windows_command_line(program, {emoji + "\xf0\x9f\x99\x82"}));
}
