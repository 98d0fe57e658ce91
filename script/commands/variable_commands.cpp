// String variables: print, building, setting, counting, case and slicing. The executor carries these
// out itself; they need no engine.
#include <cstdint>
#include <string>

#include "base/records.h"
#include "script/commands/command_call.h"
#include "script/commands/command_families.h"
#include "script/keywords.h"

namespace script {

namespace {

// Text of print, strprint and stringjoin: every value from `from` concatenated; faults are reported
// and their values left out.
std::string build_text(ScriptRuntime& rt, const ScriptStatement& st, size_t from) {
    std::string out;
    const auto& args = st.args;
    // The index is advanced by hand because an object member takes three arguments: object, dot
    // and member. For "n=" followed by @l.count it goes from 0 to 1 to 4, and a list of 3 entries
    // gives "n=3".
    for (size_t i = from; i < args.size();) {
        const ScriptArg& a = args[i];
        if (a.kind == TOK_STRING || a.kind == TOK_NUMBER || a.kind == TOK_STRVAR) {
            std::string part;
            rt_arg_text(rt, args, i, part);
            out += part;
            ++i;
            continue;
        }
        // A lone value of the wrong kind is skipped by itself, and the text goes on with the next
        // argument.
        if (a.kind != TOK_LIST && a.kind != TOK_ITEM) {
            rt_runtime_error(rt, 27, &st);
            ++i;
            continue;
        }
        const ScriptArg* dot = rt_arg_at(args, i + 1);
        const ScriptArg* member = rt_arg_at(args, i + 2);
        if (!dot || dot->kind != TOK_DOT || !member) {
            rt_runtime_error(rt, 13, &st);
            // The dot is skipped along with the object, as it would otherwise be reported again as
            // an invalid value on the next pass.
            i += dot && dot->kind == TOK_DOT ? 2 : 1;
            continue;
        }
        // Moves past the whole member expression before it is checked, so each continue below
        // resumes at the next value.
        i += 3;
        if (a.kind == TOK_LIST) {
            // A list offers only its count; the other members belong to list items.
            if (member->kind != KW_COUNT) {
                rt_runtime_error(rt, 14, &st);
                continue;
            }
            out += std::to_string(rt_user_list(rt, a.symbol).items.count);
            continue;
        }
        int m = member->kind;
        // The member name is checked before the item is looked up, so an invalid member gives 14
        // even when the item doesn't exist either.
        if (m != KW_NAME && m != KW_ABSNAME && m != KW_PATHNAME && m != KW_SIZE && m != KW_MODTIME &&
            m != KW_ISFOLDER) {
            rt_runtime_error(rt, 14, &st);
            continue;
        }
        // Two different faults: no binding means the name is unknown in this scope (16), while a
        // binding without an item means that its entry is no longer available (17).
        ScriptBinding* b = rt_binding_of(rt, a.symbol);
        if (!b) {
            rt_runtime_error(rt, 16, &st);
            continue;
        }
        const engine::ListItem* item = rt_bound_item(*b);
        if (!item) {
            rt_runtime_error(rt, 17, &st);
            continue;
        }
        // name and absname give the same text. Only isfolder can reach the default branch, because
        // other members were turned away above.
        switch (m) {
            case KW_NAME:
            case KW_ABSNAME: out += item->name; break;
            case KW_PATHNAME: out += item->pathname; break;
            case KW_SIZE: out += item->size; break;
            case KW_MODTIME: out += item->modtime; break;
            default: out += item->isfolder == engine::ENTRY_FOLDER ? "is a folder" : "is a file"; break;
        }
    }
    return out;
}

// Cuts start characters off one side and keeps up to length characters next to the cut. For
// "abcdef" with start 1 and length 3, left gives "bcd" and right gives "cde". A length of 0 or
// less keeps all that remains.
std::string sliced(const std::string& value, bool left, int64_t start, int64_t length) {
    // A negative start is raised to 0 before the conversion, which would otherwise turn it into a
    // huge unsigned number.
    if (start < 0) start = 0;
    auto s = static_cast<uint64_t>(start);
    // A start beyond the end gives an empty text. Without this check substr would throw on the
    // left side and the subtraction would wrap on the right.
    if (value.size() < s) return "";
    std::string rest = left ? value.substr(s) : value.substr(0, value.size() - s);
    if (length > 0 && static_cast<uint64_t>(length) < rest.size())
        rest =
            left ? rest.substr(0, static_cast<size_t>(length)) : rest.substr(rest.size() - static_cast<size_t>(length));
    return rest;
}

// Changes ASCII letters only, in place. Other bytes stay as they are, so multi-byte UTF-8
// characters are not damaged.
void set_case(std::string& value, bool upper) {
    for (char& c : value) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

void print(CommandCall& c) {
    // print has no variable, so its text starts at argument 0. Faulty values are reported by
    // build_text, yet the command still finishes with 0.
    rt_log_line(c.rt, LOG_CAT_INFO, build_text(c.rt, c.st, 0));
    c.finish(0);
}

void string_print(CommandCall& c) {
    // Asks for error 36 instead of the usual code for a bad variable, as its text names the
    // stringjoin parameter.
    ScriptStringVar* v = c.var(36);
    if (!v) return c.fail_args();
    c.echo();
    v->is_protected = false;
    // The text is complete before it is assigned, so the target may also be one of the values:
    // with "1" in ~a, joining ~a and "x" into ~a gives "1x".
    v->value = build_text(c.rt, c.st, 1);
    c.finish(0);
}

void set_var(CommandCall& c) {
    ScriptStringVar* v = c.var();
    std::string text;
    if (!v || !c.text(text)) return c.fail_args();
    c.echo();
    v->value = text;
    // The mark follows the last command that set the variable: setprotectedvar turns it on, and a
    // later setvar turns it off.
    v->is_protected = c.st.id == CMD_SETPROTECTEDVAR;
    c.finish(0);
}

void count(CommandCall& c) {
    ScriptStringVar* v = c.var();
    if (!v) return c.fail_args();
    c.echo();
    // Counting is done in 32 unsigned bits and wraps: "7" goes to "8", but decrementing "0" gives
    // "4294967295".
    auto n = static_cast<uint32_t>(rt_parse_unsigned(v->value));
    n = c.st.id == CMD_INCREMENT ? n + 1 : n - 1;
    v->value = std::to_string(n);
    v->is_protected = false;
    c.finish(0);
}

void change_case(CommandCall& c) {
    ScriptStringVar* v = c.var();
    if (!v) return c.fail_args();
    c.echo();
    // Either upper-case command name selects upper case; the other two commands using this handler
    // fall to lower case. The protection mark is kept, because the value is still the old text in
    // another form.
    set_case(v->value, c.st.id == CMD_STRUPPER || c.st.id == CMD_STRINGUPPER);
    c.finish(0);
}

void slice(CommandCall& c) {
    ScriptStringVar* v = c.var();
    // The -1 marks a call that already failed on its variable, so the keyword is not read and
    // error 42 is not added.
    int side = c.ok() ? c.choose({{KW_LEFT, 1}, {KW_RIGHT, 0}}, 42) : -1;
    int64_t start = 0, length = 0;
    if (!v || side < 0 || !c.number(start) || !c.number(length)) return c.fail_args();
    c.echo();
    // A slice of a protected value stays protected, as the mark is not touched here.
    v->value = sliced(v->value, side == 1, start, length);
    c.finish(0);
}

// These rows turn needs_engine off because their handlers work on the runtime alone. The secret
// position 1 of setprotectedvar is its text, counted from 0 after the variable.
constexpr CommandRow ROWS[] = {
    {.id = CMD_PRINT, .counts = args_at_least(1), .run = print, .needs_engine = false},
    {.id = CMD_STRPRINT, .counts = args_at_least(1), .run = string_print, .needs_engine = false},
    {.id = CMD_STRINGJOIN, .counts = args_at_least(1), .run = string_print, .needs_engine = false},
    {.id = CMD_SETVAR, .counts = args_exactly({2, 4}), .run = set_var, .needs_engine = false},
    {.id = CMD_SETPROTECTEDVAR, .counts = args_exactly({2, 4}), .run = set_var, .secret = 1, .needs_engine = false},
    {.id = CMD_INCREMENT, .counts = args_exactly({1}), .run = count, .needs_engine = false},
    {.id = CMD_DECREMENT, .counts = args_exactly({1}), .run = count, .needs_engine = false},
    {.id = CMD_STRLOWER, .counts = args_exactly({1}), .run = change_case, .needs_engine = false},
    {.id = CMD_STRINGLOWER, .counts = args_exactly({1}), .run = change_case, .needs_engine = false},
    {.id = CMD_STRUPPER, .counts = args_exactly({1}), .run = change_case, .needs_engine = false},
    {.id = CMD_STRINGUPPER, .counts = args_exactly({1}), .run = change_case, .needs_engine = false},
    {.id = CMD_STRSLICE, .counts = args_exactly({4}), .run = slice, .needs_engine = false},
    {.id = CMD_STRINGSLICE, .counts = args_exactly({4}), .run = slice, .needs_engine = false},
};

}  // namespace

// Makes the rows above available under one family, since ROWS is local to this source.
const CommandFamily VARIABLE_COMMANDS{"variables", ROWS};

}  // namespace script
