// Runtime values and variables, and condition evaluation.
#include <gtest/gtest.h>

#include "base/password_protect.h"
#include "script_harness.h"

using scripttest::Harness;
using namespace script;

namespace {

// A runtime with ~a, ~b, ~n, ~big set and @l holding three items, $f bound at the second.
struct Values : Harness {
    // The base gets an empty script, so only its runtime and symbol table are used. These four
    // variables come first in rt.string_vars, which the order test below relies on: COUNT + 4
    // entries, with "~v0" at index 4.
    Values() : Harness("") {
        set("~a", "report.txt");
        set("~b", "010");
        set("~n", "12abc");
        set("~big", "5000000000");
        ScriptUserList& l = rt_user_list(rt, sym("@l"));
        for (int i = 0; i < 3; ++i) {
            engine::ListItem* item = engine::list_append_item(l.items);
            item->name = "n" + std::to_string(i);
            item->pathname = "/p/n" + std::to_string(i);
            // Item 1 differs from its neighbours in size and kind, so a lookup that lands on the
            // wrong item shows. 3000000000 does not fit a signed 32-bit integer.
            item->size = i == 1 ? "3000000000" : "7";
            item->isfolder = i == 1 ? engine::ENTRY_FOLDER : engine::ENTRY_FILE;
        }
        rt_bind_item(rt, sym("$f"), sym("@l"))->index = 1;
    }
    void set(const std::string& name, const std::string& value) { rt_string_var(rt, sym(name)).value = value; }

    // The arguments of "<word> <text> ..." with symbols of this runtime's table.
    std::vector<ScriptArg> args_of(const std::string& statement) {
        // The statement is parsed into a local ScriptParse with symbols of its own. Each one is
        // interned again by its text in the harness's table, because variables, lists and bindings
        // are looked up by symbol, and a symbol of p would not be the runtime's.
        ScriptParse p;
        EXPECT_EQ(script_parse_text(statement, p), 0) << statement;
        std::vector<ScriptArg> args;
        for (const ScriptArg& a : p.program.statements.items.at(0)->args)
            args.push_back(ScriptArg{a.kind, a.symbol ? sym(a.symbol->text) : nullptr});
        return args;
    }
    int condition(const std::string& text) {
        runtime_errors.clear();
        return rt_eval_condition(rt, args_of("if " + text + " begin end"));
    }
};

}  // namespace

TEST(ScriptValues, ArgumentsAsText) {
    Values v;
    struct Case {
        const char* args;
        int error;
        const char* text;
    } const cases[] = {
        {"\"quoted\"", 0, "quoted"},
        {"42", 0, "42"},
        {"~unset", 0, ""},
        {"~a", 0, "report.txt"},
        {"$f.name", 0, "n1"},
        {"$f.pathname", 0, "/p/n1"},
        {"$f.size", 0, "3000000000"},
        {"$f.isfolder", 0, "1"},
        {"$f.absname", 29, ""},
        {"$f.count", 29, ""},
        {"$f", 13, ""},
        {"$nobody.name", 16, ""},
        {"@l", 21, ""},
        {"remote", 21, ""},
    };
    for (const auto& c : cases) {
        std::string text;
        size_t next = 0;
        auto args = v.args_of(std::string("print ") + c.args + ";");
        // For a member reference next has to end behind the member as well, since a caller such as
        // the harness's print loop starts the following argument there. On an error only the code
        // is compared.
        EXPECT_EQ(rt_arg_text(v.rt, args, 0, text, &next), c.error) << c.args;
        if (c.error == 0) {
            EXPECT_EQ(text, c.text) << c.args;
            EXPECT_EQ(next, args.size()) << c.args;
        }
    }
    std::string text;
    EXPECT_EQ(rt_arg_text(v.rt, {}, 0, text), 6);  // missing argument
    // A list that shrank under its binding.
    engine::list_free_items(rt_user_list(v.rt, v.sym("@l")).items);
    // $f is still bound at index 1 while its list holds no items, which gives 17; an item with no
    // binding gave 16 in the table.
    EXPECT_EQ(rt_arg_text(v.rt, v.args_of("print $f.name;"), 0, text), 17);
}

// A number is read from the front of a variable's text and the rest is ignored: "12abc" gives 12
// and "  -15x" gives -15. Too many digits stop at INT64_MAX instead of wrapping. A quoted literal
// is refused with 22 even when it holds digits.
TEST(ScriptValues, ArgumentsAsNumber) {
    Values v;
    v.set("~neg", "  -15x");
    v.set("~huge", "99999999999999999999999");
    struct Case {
        const char* args;
        int error;
        int64_t number;
    } const cases[] = {
        {"12", 0, 12},           {"~n", 0, 12},     {"~unset", 0, 0}, {"~neg", 0, -15}, {"~big", 0, 5000000000LL},
        {"~huge", 0, INT64_MAX}, {"\"12\"", 22, 0}, {"@l", 22, 0},
    };
    for (const auto& c : cases) {
        int64_t n = -99;
        EXPECT_EQ(rt_arg_number(v.rt, v.args_of(std::string("print ") + c.args + ";"), 0, n), c.error) << c.args;
        if (c.error == 0) {
            EXPECT_EQ(n, c.number) << c.args;
        }
    }
}

// The word operators compare text and the symbols compare numbers: ~b holds "010", so == 10 is
// true, eq "10" is false, and lt "2" is true because '0' sorts before '2'. In the row whose
// comparisons give 1 or 0 and 0, working strictly from left to right would end in 0; the expected
// 1 fits 1 or (0 and 0).
TEST(ScriptValues, ConditionsTruthTable) {
    Values v;
    v.set("~x", "other");
    v.set("~pat", "*.txt");
    struct Case {
        const char* condition;
        int result;
    } const cases[] = {
        {"~a eq \"*.txt\"", 1},
        {"\"*.txt\" eq ~a", 1},
        {"~a eq \"*.TXT\"", 0},
        {"~a ne ~pat", 0},
        {"~a ne \"*.doc\"", 1},
        {"~b == 10", 1},
        {"~b eq \"10\"", 0},
        {"~b lt \"2\"", 1},
        {"~b >= 11", 0},
        {"~a eq ~x or ~b == 10 and ~a eq ~a", 1},
        {"~a eq ~a or ~b == 11 and ~a eq ~x", 1},
        {"~a eq ~x or ~b == 11 and ~a eq ~a", 0},
        {"not ~a eq ~x", 1},
        {"not ~a eq ~a", 0},
        {"~a eq ~a not ~b == 11", 1},
        {"~a eq ~x ~b == 10", 0},  // one comparison: the last operand and operator win
        {"@l.count == 3", 1},
        {"@empty.count > 0", 0},
        {"$f.size > 0", 1},
        {"$f.size > 2147483647", 1},
        {"~big > 4294967295", 1},
        {"$f.isfolder == true", 1},
        {"ftpresult == success", 0},
        {"ftpresult < 0", 1},
        {"ftpresult eq \"4294967295\"", 1},
        {"~a ~a ~a", 0},
    };
    // The ftpresult rows run while the result is still -1: as a number it is below 0, but its text
    // is the unsigned 32-bit form, 4294967295.
    for (const auto& c : cases) EXPECT_EQ(v.condition(c.condition), c.result) << c.condition;

    v.rt.results[KW_FTPRESULT - KW_MAILRESULT] = 0;
    EXPECT_EQ(v.condition("ftpresult == success"), 1);
    EXPECT_TRUE(v.runtime_errors.empty());
}

TEST(ScriptValues, ConditionFaults) {
    Values v;
    struct Case {
        const char* condition;
        int result;
        const char* error;
    } const cases[] = {
        {"true", 0, "Incorrect number of parameters"},
        {"~a ~a ~a", 0, "Comparison operator"},
        {"@l count == 3", 1, "Object member missing"},
        {"@l.name == 3", 1, "Object member is invalid"},
        {"$nobody.name eq \"\"", 1, "does not exist for this scope"},
        {"~a eq ~a .", 1, "Parameter for \"if\" statement is invalid"},
        {"$f.absname eq \"\"", 1, "Object member is invalid"},
        // An item without a binding leaves its operand unset, so 5 becomes the left operand;
        // an invalid member still takes the left place (with no value).
        {"$nobody.name < 5", 0, "does not exist for this scope"},
        {"$f.absname < 5", 1, "Object member is invalid"},
        {"~a eq ~a and @l .", 0, "Object member is invalid"},
    };
    // Worked through for the two "<" rows: with 5 moved to the left the test is 5 < 0, which is 0;
    // with a left operand that has no value it is 0 < 5, which is 1.
    for (const auto& c : cases) {
        EXPECT_EQ(v.condition(c.condition), c.result) << c.condition;
        ASSERT_FALSE(v.runtime_errors.empty()) << c.condition;
        EXPECT_NE(v.runtime_errors[0].find(c.error), std::string::npos) << c.condition << ": " << v.runtime_errors[0];
    }
}

TEST(ScriptValues, ResetKeepsStringVariablesButEmptiesListsAndBindings) {
    Values v;
    v.rt.results[0] = 0;
    v.rt.exit_code = 4;
    rt_reset(v.rt);
    EXPECT_EQ(v.var("~a"), "report.txt");
    EXPECT_EQ(v.rt.exit_code, 4);
    EXPECT_EQ(v.rt.results[0], -1);
    // Checked before the rt_user_list call below, which makes the list again when it is asked for.
    EXPECT_TRUE(v.rt.user_lists.empty());
    EXPECT_EQ(rt_binding_of(v.rt, v.sym("$f")), nullptr);
    EXPECT_EQ(rt_user_list(v.rt, v.sym("@l")).items.count, 0);
}

// Each variable, list and binding is found under its own name among many, and they are shown (debugger) in the
// order they were made; an item unbound and bound again is found at its new list.
TEST(ScriptValues, ManyVariablesKeepTheirValuesAndOrder) {
    Values v;
    constexpr int COUNT = 5000;
    for (int i = 0; i < COUNT; ++i) v.set("~v" + std::to_string(i), "value " + std::to_string(i));
    for (int i = COUNT; i-- > 0;) ASSERT_EQ(v.var("~v" + std::to_string(i)), "value " + std::to_string(i));
    std::vector<std::string> order;
    for (const auto& var : v.rt.string_vars) order.push_back(var->key->text);
    // Looking up an unknown name makes a new variable, so a name that got lost before the
    // read-back above would also push this count past COUNT + 4.
    ASSERT_EQ(order.size(), COUNT + 4u);
    EXPECT_EQ(order[0], "~a");
    EXPECT_EQ(order[4], "~v0");
    EXPECT_EQ(order.back(), "~v" + std::to_string(COUNT - 1));

    for (int i = 0; i < 100; ++i) ASSERT_NE(rt_bind_item(v.rt, v.sym("$i" + std::to_string(i)), v.sym("@l")), nullptr);
    EXPECT_EQ(rt_bind_item(v.rt, v.sym("$i7"), v.sym("@l")), nullptr);  // already bound
    EXPECT_EQ(rt_unbind_item(v.rt, v.sym("$i7")), 0);
    EXPECT_EQ(rt_unbind_item(v.rt, v.sym("$i7")), 1);  // no longer bound
    EXPECT_EQ(rt_binding_of(v.rt, v.sym("$i7")), nullptr);
    ScriptBinding* again = rt_bind_item(v.rt, v.sym("$i7"), v.sym("@other"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(rt_binding_of(v.rt, v.sym("$i7")), again);
    EXPECT_EQ(again->list, &rt_user_list(v.rt, v.sym("@other")));
    // Lists are compared by address. $i8 was bound before @other existed, so adding a list must
    // leave the ones already made where they are.
    EXPECT_EQ(rt_binding_of(v.rt, v.sym("$i8"))->list, &rt_user_list(v.rt, v.sym("@l")));
    // $i0 to $i99 make 100 and the constructor's $f makes 101; unbinding and rebinding $i7 leaves
    // the number unchanged.
    EXPECT_EQ(v.rt.bindings.size(), 101u);
}

TEST(ScriptValues, ProtectedVariablesAreDecryptedOnlyForCredentials) {
    Values v;
    std::string stored = "s3cret pass";
    ASSERT_TRUE(engine::pw_protect_string(stored));
    ScriptStringVar& pw = rt_string_var(v.rt, v.sym("~pw"));
    pw.value = stored;
    pw.is_protected = true;
    auto args = v.args_of("print ~pw;");
    std::string text;
    ASSERT_EQ(rt_arg_text(v.rt, args, 0, text), 0);
    EXPECT_EQ(text, stored);
    ASSERT_EQ(rt_arg_secret(v.rt, args, 0, text), 0);
    EXPECT_EQ(text, "s3cret pass");
    EXPECT_EQ(pw.value, stored);  // the variable keeps its stored form

    // is_protected is still set, so this text has to be decoded and cannot be. The variable text
    // still holds the password from the call before, so the check for an empty one shows that a
    // failure clears it.
    pw.value = "not a stored text";
    EXPECT_EQ(rt_arg_secret(v.rt, args, 0, text), 37);
    EXPECT_TRUE(text.empty());
    // An unprotected variable is used as it stands.
    ASSERT_EQ(rt_arg_secret(v.rt, v.args_of("print ~a;"), 0, text), 0);
    EXPECT_EQ(text, "report.txt");
}
