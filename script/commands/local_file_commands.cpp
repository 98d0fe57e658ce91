// Local files and folders moved or copied (renaming and deleting are the local sides of ftprename and
// ftpdelete, transfer_commands.cpp).
#include <string>

#include "engine/ops/op_handlers.h"
#include "script/commands/command_call.h"
#include "script/commands/command_families.h"
#include "script/keywords.h"

namespace script {

namespace {

// ftpmovelocal and ftpcopylocal: a source and an optional destination (the current local folder).
template <int (*Handler)(engine::EngineContext&, const std::string&, const std::string&)>
void move_or_copy(CommandCall& c) {
    std::string from, to;
    if (!c.text(from) || !c.optional_text(to)) return c.fail_args();
    c.echo();
    c.started(Handler(c.engine(), from, to));
}

constexpr CommandRow ROWS[] = {
    {.id = CMD_FTPMOVELOCAL,
     .counts = args_exactly({2, 4, 6}),
     .result = KW_FTPRESULT,
     .run = move_or_copy<engine::op_move_local>},
    {.id = CMD_FTPCOPYLOCAL,
     .counts = args_exactly({2, 4, 6}),
     .result = KW_FTPRESULT,
     .run = move_or_copy<engine::op_copy_local>},
};

}  // namespace

const CommandFamily LOCAL_FILE_COMMANDS{"local files", ROWS};

}  // namespace script
