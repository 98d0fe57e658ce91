// Argument texts split the way Windows programs read their command line.
#include "engine/programs/program_args.h"

#include <gtest/gtest.h>

using engine::prog_split_arguments;

namespace {

// A backslash is special only before a double quote. In the case whose text is a, three
// backslashes, a quote and b, the first two backslashes give one and the third keeps the quote as
// a plain character.
TEST(ProgramArgs, WindowsCommandLineRules) {
    using V = std::vector<std::string>;
    // Empty text gives no words, but a pair of quotes gives one empty word.
    struct Case {
        const char* text;
        V words;
    } cases[] = {
        {"", V{}},
        {"  a   b\tc  ", V{"a", "b", "c"}},
        {"\"a b\" c", V{"a b", "c"}},
        {"x\"a b\"y", V{"xa by"}},
        {"\"\"", V{""}},
        {"a \"\" b", V{"a", "", "b"}},
        {"C:\\dir\\file.txt", V{"C:\\dir\\file.txt"}},
        {"\"C:\\dir with blank\\\\\" next", V{"C:\\dir with blank\\", "next"}},
        {"a\\\"b", V{"a\"b"}},
        {"a\\\\\\\"b", V{"a\\\"b"}},
        {"\"say \"\"hi\"\"\"", V{"say \"hi\""}},
        {"$(id) ; rm -rf / | x > y", V{"$(id)", ";", "rm", "-rf", "/", "|", "x", ">", "y"}},
        {"\"unterminated blank", V{"unterminated blank"}},
    };
    for (const Case& c : cases) EXPECT_EQ(prog_split_arguments(c.text), c.words) << c.text;
}

}  // namespace
