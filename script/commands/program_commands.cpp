// Programs: ftprunprogram runs a program (also as another user, with a time limit and an expected
// exit code) and rungpg runs gpg with an input text. Both keep the script's thread until the program
// has ended, and log what it wrote.
#include <cstdint>
#include <string>

#include "engine/ops/op_program_handlers.h"
#include "script/commands/command_call.h"
#include "script/commands/command_families.h"
#include "script/keywords.h"

namespace script {

namespace {

// ftprunprogram program, arguments, [user, [password, [time limit, [expected exit code]]]].
void run_program(CommandCall& c) {
    std::string program, arguments, user, password;
    int64_t limit = 0, expected = -1;
    if (!c.text(program) || !c.text(arguments) || !c.optional_text(user) || !c.optional_secret(password) ||
        (c.more() && !c.number(limit)) || (c.more() && !c.number(expected))) {
        wipe_secret(password);
        return c.fail_args();
    }
    c.echo();
    const int started = engine::op_run_program(c.engine(), program, arguments, user, password, limit, expected);
    wipe_secret(password);
    c.started(started);
}

// rungpg arguments, input text (which often carries a passphrase, so the echo hides it).
void run_gpg(CommandCall& c) {
    std::string arguments, input;
    if (!c.text(arguments) || !c.secret(input)) {
        wipe_secret(input);
        return c.fail_args();
    }
    c.echo();
    const int started = engine::op_run_gpg(c.engine(), arguments, input);
    wipe_secret(input);
    c.started(started);
}

constexpr CommandRow ROWS[] = {
    {.id = CMD_FTPRUNPROGRAM, .counts = args_between(2, 6), .result = KW_FTPRESULT, .run = run_program, .secret = 3},
    {.id = CMD_RUNGPG, .counts = args_exactly({2}), .result = KW_FTPRESULT, .run = run_gpg, .secret = 1},
};

}  // namespace

const CommandFamily PROGRAM_COMMANDS{"programs", ROWS};

}  // namespace script
