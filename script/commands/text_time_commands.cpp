// Texts, times and the system: time stamps and their formats, environment, computer and user names,
// regular expressions and wildcards, registry values and waiting.
#include <cstdint>
#include <string>

#include "engine/ops/op_handlers.h"
#include "engine/ops/time_ops.h"
#include "script/commands/command_call.h"
#include "script/commands/command_families.h"
#include "script/keywords.h"

namespace script {

namespace {

// Stores a time stamp, optionally moved by a count of units. The arguments (~t, decr, day, 2) give
// direction TIME_DECR, unit TIME_UNIT_DAY and count 2. With the variable alone the count stays 0,
// so the default direction and unit move nothing.
void get_timestamp(CommandCall& c) {
    ScriptStringVar* v = c.var();
    int direction = engine::TIME_INCR, unit = engine::TIME_UNIT_SECOND;
    int64_t count = 0;
    if (v && c.more()) {
        direction = c.choose({{KW_INCR, engine::TIME_INCR}, {KW_DECR, engine::TIME_DECR}}, 40);
        // Each argument is read only while the ones before it were good, so a wrong direction is
        // reported as 40 and the unit isn't examined as well.
        if (c.ok())
            unit = c.choose({{KW_SECOND, engine::TIME_UNIT_SECOND},
                             {KW_MINUTE, engine::TIME_UNIT_MINUTE},
                             {KW_HOUR, engine::TIME_UNIT_HOUR},
                             {KW_DAY, engine::TIME_UNIT_DAY},
                             {KW_WEEK, engine::TIME_UNIT_WEEK},
                             {KW_MONTH, engine::TIME_UNIT_MONTH},
                             {KW_YEAR, engine::TIME_UNIT_YEAR}},
                            41);
        if (c.ok()) c.number(count);
    }
    // This one check covers the variable and the whole optional group, including a count that is
    // not a number, as the result of number() is not tested above.
    if (!v || !c.ok()) return c.fail_args();
    c.echo();
    // The old value is about to be replaced by one that did not come from setprotectedvar, so the
    // protection mark goes with it.
    v->is_protected = false;
    c.started(engine::op_get_timestamp(c.engine(), v->value, count, direction, unit));
}

// A variable, then up to three texts (formatfilename, formattimestamp, regexreplace).
ScriptStringVar* var_and_texts(CommandCall& c, std::string (&t)[3]) {
    // The variable must be the first argument. A null result is not handled until after the loop,
    // which reads nothing once the call has failed.
    ScriptStringVar* v = c.var();
    for (auto& x : t)
        if (c.ok() && !c.optional_text(x)) break;
    // The failure is reported here, so a caller that receives null must simply return. On success
    // the command is already echoed and the variable unprotected, and only the engine call is left
    // to do.
    if (!v || !c.ok()) {
        c.fail_args();
        return nullptr;
    }
    c.echo();
    v->is_protected = false;
    return v;
}

// Passes all three texts on, in the order in which they were given after the variable.
void format_filename(CommandCall& c) {
    std::string t[3];
    if (ScriptStringVar* v = var_and_texts(c, t))
        c.started(engine::op_format_filename(c.engine(), v->value, t[0], t[1], t[2]));
}

void format_timestamp(CommandCall& c) {
    std::string t[3];
    // Only two texts are passed: the command table allows at most three arguments, and the first
    // is the variable, so t[2] is never filled from the script.
    if (ScriptStringVar* v = var_and_texts(c, t))
        c.started(engine::op_format_timestamp(c.engine(), v->value, t[0], t[1]));
}

void regex_replace(CommandCall& c) {
    std::string t[3];
    // Null means that var_and_texts has already failed the command.
    if (ScriptStringVar* v = var_and_texts(c, t))
        c.started(engine::op_regex_replace(c.engine(), v->value, t[0], t[1], t[2]));
}

void get_env_var(CommandCall& c) {
    ScriptStringVar* v = c.var();
    std::string name;
    // The name is read only after a valid variable, because the reads follow the order of the
    // arguments.
    if (!v || !c.text(name)) return c.fail_args();
    c.echo();
    v->is_protected = false;
    c.started(engine::op_get_env_var(c.engine(), v->value, name));
}

// getcompname and getusername.
template <int (*Handler)(engine::EngineContext&, std::string&)>
void system_name(CommandCall& c) {
    // Both commands differ only in the engine handler, which fills the variable's string through
    // the reference and returns the status handed to started().
    ScriptStringVar* v = c.var();
    if (!v) return c.fail_args();
    c.echo();
    v->is_protected = false;
    c.started(Handler(c.engine(), v->value));
}

void read_registry(CommandCall& c) {
    std::string root, key, name;
    ScriptStringVar* v = nullptr;
    // Here the variable comes last, after the three texts. It stays null if one of the texts
    // fails, so the single test below covers all four arguments.
    if (c.text(root) && c.text(key) && c.text(name)) v = c.var();
    if (!v) return c.fail_args();
    c.echo();
    v->is_protected = false;
    c.started(engine::op_read_registry(c.engine(), v->value, root, key, name));
}

void wait_seconds(CommandCall& c) {
    int64_t seconds = 0;
    // The seconds go to the engine as given, without a range check here.
    if (!c.number(seconds)) return c.fail_args();
    c.echo();
    c.started(engine::op_wait_seconds(c.engine(), seconds));
}

// ftpregexmatch, ftpglobmatch and ftpwildcardmatch: status 0 on a match.
template <int (*Handler)(engine::EngineContext&, const std::string&, const std::string&, const std::string&)>
void match(CommandCall& c) {
    std::string subject, pattern, options;
    // The subject comes before the pattern, and only the options may be left out.
    if (!c.text(subject) || !c.text(pattern) || !c.optional_text(options)) return c.fail_args();
    c.echo();
    c.started(Handler(c.engine(), subject, pattern, options));
}

// Optional arguments are admitted by exact counts: gettimestamp takes either the variable alone or
// all four arguments, so an incomplete offset is refused by its count. ftpglobmatch and
// ftpwildcardmatch are two names for the same wildcard handler.
constexpr CommandRow ROWS[] = {
    {.id = CMD_GETTIMESTAMP, .counts = args_exactly({1, 4}), .run = get_timestamp},
    {.id = CMD_FORMATFILENAME, .counts = args_between(3, 6), .run = format_filename},
    {.id = CMD_FORMATTIMESTAMP, .counts = args_exactly({2, 3}), .run = format_timestamp},
    {.id = CMD_GETENVVAR, .counts = args_exactly({2}), .run = get_env_var},
    {.id = CMD_GETCOMPNAME, .counts = args_exactly({1}), .run = system_name<engine::op_get_computer_name>},
    {.id = CMD_GETUSERNAME, .counts = args_exactly({1}), .run = system_name<engine::op_get_user_name>},
    {.id = CMD_REGEXREPLACE, .counts = args_exactly({4, 6, 8}), .run = regex_replace},
    {.id = CMD_READWINREGISTRY, .counts = args_exactly({4}), .run = read_registry},
    {.id = CMD_WAITSECS, .counts = args_exactly({1}), .run = wait_seconds},
    {.id = CMD_FTPREGEXMATCH,
     .counts = args_exactly({3, 5, 7}),
     .result = KW_FTPRESULT,
     .run = match<engine::op_regex_match>,
     .match = true},
    {.id = CMD_FTPGLOBMATCH,
     .counts = args_exactly({3, 5, 7}),
     .result = KW_FTPRESULT,
     .run = match<engine::op_wildcard_match>,
     .match = true},
    {.id = CMD_FTPWILDCARDMATCH,
     .counts = args_exactly({3, 5, 7}),
     .result = KW_FTPRESULT,
     .run = match<engine::op_wildcard_match>,
     .match = true},
};

}  // namespace

// The handlers and their argument counts are reached through this family, as ROWS itself is local
// to this source.
const CommandFamily TEXT_TIME_COMMANDS{"texts and times", ROWS};

}  // namespace script
