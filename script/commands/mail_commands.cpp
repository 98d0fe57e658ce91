// Mail: building a message and sending it over SMTP. Not in this version yet: the commands evaluate
// and echo their arguments and fail with "Command %s is not available in this version". mailget
// contacts no server in any version and always fails; mailattach is never carried out.
#include <cstdint>
#include <string>

#include "script/commands/command_call.h"
#include "script/commands/command_families.h"
#include "script/keywords.h"

namespace script {

namespace {

// mailget server, port, user, password, ~a, ~b, ~c: evaluated and echoed, then status 1.
void mail_get(CommandCall& c) {
    std::string server, user, password;
    int64_t port = 0;
    ScriptStringVar* v[3] = {};
    if (c.text(server) && c.number(port) && c.text(user) && c.secret(password))
        for (auto& slot : v) slot = c.var();
    // Fewer than seven values: the variables that receive the results are missing.
    if (c.error() == 6) return c.fail(37);
    if (!c.ok()) return c.fail_args();
    c.echo();
    c.finish(1);
}

constexpr CommandRow ROWS[] = {
    {.id = CMD_MAILCREATE, .counts = args_exactly({4}), .result = KW_MAILRESULT, .run = command_not_available},
    {.id = CMD_MAILADDLINE, .counts = args_exactly({1, 3}), .result = KW_MAILRESULT, .run = command_not_available},
    {.id = CMD_MAILADDFILE, .counts = args_exactly({1, 3}), .result = KW_MAILRESULT, .run = command_not_available},
    {.id = CMD_MAILSEND,
     .counts = args_exactly({4, 6}),
     .result = KW_MAILRESULT,
     .run = command_not_available,
     .secret = 5},
    {.id = CMD_MAILSENDSSL,
     .counts = args_exactly({4, 6}),
     .result = KW_MAILRESULT,
     .run = command_not_available,
     .secret = 5},
    {.id = CMD_MAILSENDTLS,
     .counts = args_exactly({4, 6}),
     .result = KW_MAILRESULT,
     .run = command_not_available,
     .secret = 5},
    {.id = CMD_MAILGET,
     .counts = args_at_least(1),
     .result = KW_MAILRESULT,
     .run = mail_get,
     .secret = 3,
     .needs_engine = false},
    // Accepted, never carried out: status 1 without an echo.
    {.id = CMD_MAILATTACH, .counts = args_at_least(0)},
};

}  // namespace

const CommandFamily MAIL_COMMANDS{"mail", ROWS};

}  // namespace script
