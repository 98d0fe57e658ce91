// Archives: ftpcompress makes a zip archive, ftpuncompress unpacks zip, gzip, tar and tar.gz. Not in
// this version yet: both evaluate and echo their arguments and fail with "Command %s is not available
// in this version".
#include "script/commands/command_call.h"
#include "script/commands/command_families.h"
#include "script/keywords.h"

namespace script {

namespace {

constexpr CommandRow ROWS[] = {
    {.id = CMD_FTPUNCOMPRESS, .counts = args_exactly({1, 3}), .result = KW_FTPRESULT, .run = command_not_available},
    {.id = CMD_FTPCOMPRESS, .counts = args_exactly({2, 4}), .result = KW_FTPRESULT, .run = command_not_available},
};

}  // namespace

const CommandFamily ARCHIVE_COMMANDS{"archives", ROWS};

}  // namespace script
