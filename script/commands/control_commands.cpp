// Run control: the loop and script ends that the walker carries out, the exit code, message boxes,
// and the commands that the language accepts but that this system never carries out.
#include <algorithm>
#include <cstdint>

#include "script/commands/command_call.h"
#include "script/commands/command_families.h"
#include "script/keywords.h"

namespace script {

namespace {

void set_exit_code(CommandCall& c) {
    int64_t code = 0;
    if (!c.number(code)) return c.fail_args();
    c.echo();
    // Saturated, so that a code beyond the int range never wraps to 0 (success).
    c.rt.exit_code = static_cast<int>(std::clamp<int64_t>(code, INT32_MIN, INT32_MAX));
    c.finish(0);
}

void message_box(CommandCall& c) {
    std::string text;
    if (!c.text(text)) return c.fail_args();
    c.echo();
    bool warning = c.st.id == CMD_MESSAGEBOXWARN;
    if (c.rt.engine.message_box)
        c.rt.engine.message_box(text, warning);
    else
        rt_info(c.rt, (warning ? "Script warning message: " : "Script Message: ") + text);
    c.finish(0);
}

constexpr CommandRow ROWS[] = {
    // Carried out by the walker; the rows give the parser their counts.
    {.id = KW_EXITLOOP, .counts = args_exactly({0})},
    {.id = KW_ENDSCRIPT, .counts = args_exactly({0})},
    {.id = CMD_SETEXITCODE, .counts = args_exactly({1}), .run = set_exit_code, .needs_engine = false},
    {.id = CMD_MESSAGEBOX, .counts = args_exactly({1, 3}), .run = message_box, .needs_engine = false},
    {.id = CMD_MESSAGEBOXWARN, .counts = args_exactly({1, 3}), .run = message_box, .needs_engine = false},
    // Accepted, never carried out: status 1 without an echo.
    {.id = CMD_RESCHEDSCRIPT, .counts = args_at_least(0)},
    {.id = CMD_FTPGETINFO, .counts = args_exactly({3, 4})},
};

}  // namespace

const CommandFamily CONTROL_COMMANDS{"control", ROWS};

}  // namespace script
