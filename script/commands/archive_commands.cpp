// Archives: ftpcompress makes a zip archive of a local file or folder, ftpuncompress unpacks a zip,
// gzip, tar or tar.gz archive into the folder that holds it.
#include <string>

#include "engine/ops/op_archive_handlers.h"
#include "script/commands/command_call.h"
#include "script/commands/command_families.h"
#include "script/keywords.h"

namespace script {

namespace {

// ftpuncompress archive.
void uncompress(CommandCall& c) {
    std::string archive;
    if (!c.text(archive)) return c.fail_args();
    c.echo();
    c.started(engine::op_uncompress(c.engine(), archive));
}

// ftpcompress file or folder, ~archive: the variable names the archive when it is not empty and
// receives the name used (emptied on failure).
void compress(CommandCall& c) {
    std::string source;
    if (!c.text(source)) return c.fail_args();
    ScriptStringVar* archive = c.more() ? c.var() : nullptr;
    if (!c.ok()) return c.fail_args();
    c.echo();
    if (archive) archive->is_protected = false;
    c.started(engine::op_compress(c.engine(), source, archive ? &archive->value : nullptr));
}

constexpr CommandRow ROWS[] = {
    {.id = CMD_FTPUNCOMPRESS, .counts = args_exactly({1, 3}), .result = KW_FTPRESULT, .run = uncompress},
    {.id = CMD_FTPCOMPRESS, .counts = args_exactly({2, 4}), .result = KW_FTPRESULT, .run = compress},
};

}  // namespace

const CommandFamily ARCHIVE_COMMANDS{"archives", ROWS};

}  // namespace script
