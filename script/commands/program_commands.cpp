// Programs: ftprunprogram runs a program (also as another user) and rungpg runs gpg. Not in this
// version yet: both evaluate and echo their arguments and fail with "Command %s is not available in
// this version".
#include "script/commands/command_call.h"
#include "script/commands/command_families.h"
#include "script/keywords.h"

namespace script {

namespace {

constexpr CommandRow ROWS[] = {
    {.id = CMD_FTPRUNPROGRAM,
     .counts = args_between(2, 6),
     .result = KW_FTPRESULT,
     .run = command_not_available,
     .secret = 3},
    {.id = CMD_RUNGPG, .counts = args_exactly({2}), .result = KW_FTPRESULT, .run = command_not_available},
};

}  // namespace

const CommandFamily PROGRAM_COMMANDS{"programs", ROWS};

}  // namespace script
