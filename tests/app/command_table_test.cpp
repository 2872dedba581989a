#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/dispatcher.hpp"
#include "app/invocation.hpp"
#include "support/testing.hpp"

using pb::Json;

namespace {

// Every command name the front end passes to invoke(...) in its sources.
std::set<std::string> names_the_front_end_calls() {
    static const std::regex call(R"(\binvoke(?:<[^;]*?>)?\(\s*"([a-z0-9_]+)\")");
    std::set<std::string> names;
    for (const std::string& s : pbtest::front_end_sources())
        for (std::sregex_iterator it(s.begin(), s.end(), call), end; it != end; ++it) names.insert((*it)[1]);
    return names;
}

} // namespace

// The table is what the areas registered: every name has exactly one body, no
// name twice, and it is the set the front end calls (plus the commands only
// the runner's callers use).
TEST(CommandTable, EveryNameHasOneBodyAndTheFrontEndFindsEveryNameItCalls) {
    std::set<std::string> table;
    for (const auto& c : pb::app::command_table()) {
        EXPECT_TRUE(table.insert(c.name).second) << c.name << " registered twice";
        EXPECT_NE(bool(c.body), bool(c.text_body)) << c.name << " needs exactly one body";
        EXPECT_EQ(pb::app::find_command(c.name), &c) << c.name;
    }
    auto called = names_the_front_end_calls();
    ASSERT_GT(called.size(), 50u); // the scan found the calls
    for (const auto& name : called) EXPECT_TRUE(table.count(name)) << name << " is called but has no body";
    const std::set<std::string> not_called = {"modrinth_categories"};
    for (const auto& name : table) {
        if (!called.count(name)) {
            EXPECT_TRUE(not_called.count(name)) << name << " has a body no caller names";
        }
    }
}

TEST(Invocation, OneReaderForBothHosts) {
    struct Case {
        std::string text;
        Json id;
        std::string cmd;
        Json args;
        std::optional<std::string> fault;
    } cases[] = {
        {R"({"id":1,"cmd":"get_instance","args":{"id":"a"}})", 1, "get_instance", {{"id", "a"}}, {}},
        {R"({"cmd":"x"})", nullptr, "x", Json::object(), {}},
        {R"({"id":"c","cmd":"x","args":null})", "c", "x", Json::object(), {}},
        {R"({"id":2,"cmd":"x","args":[1]})", 2, "x", Json::array({1}), {}}, // the window refuses these
        {"[]", nullptr, "", nullptr, "not an object"},
        {R"({"id":3,"cmd":5})", 3, "", nullptr, "missing cmd"},
        {R"({"id":4})", 4, "", nullptr, "missing cmd"},
        {R"({"id":5,"cmd":"x","cmd":"y"})", nullptr, "", nullptr, "duplicate field `cmd`"},
        {"{\"id\":6,\"cmd\":\"x\",\"args\":{\"a\":\"\xff\"}}", 6, "", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto inv = pb::app::parse_invocation(c.text);
        EXPECT_EQ(inv.id, c.id);
        if (c.text.find('\xff') != std::string::npos) { // unreadable: answered under its id
            EXPECT_TRUE(inv.fault);
            continue;
        }
        EXPECT_EQ(inv.fault, c.fault);
        if (c.fault) continue;
        EXPECT_EQ(inv.cmd, c.cmd);
        EXPECT_EQ(inv.args, c.args);
    }
}
