// The script's own text file: open, close, read a line, write a line. Each sets fileresult itself;
// the executor carries them out without an engine.
#include <cstdint>
#include <cstring>
#include <string>

#include "base/file_object.h"
#include "script/commands/command_call.h"
#include "script/commands/command_families.h"
#include "script/keywords.h"

namespace script {

namespace {

void file_open(CommandCall& c) {
    // The mode word is taken unchecked, so a wrong word still appears in the echo before it is
    // refused below.
    int k = c.take_kind();
    std::string path;
    if (!c.text(path)) return c.fail_args();
    c.echo();
    int mode = keyword_code(k, {{KW_READ, engine::FILE_MODE_READ},
                                {KW_WRITE, engine::FILE_MODE_WRITE},
                                {KW_APPEND, engine::FILE_MODE_APPEND}});
    // The row names no result variable, so the handler writes fileresult itself, on the refused
    // path as well as after an open.
    int& result = rt_result(c.rt, KW_FILERESULT);
    if (mode < 0) {
        // Anything but the three words would empty the file: refused.
        c.error_line("The first parameter of fileopen must be read, write or append");
        result = 1;
        // The text has already been logged by error_line, so this ends with finish and status 1
        // instead of fail, which would report a numbered runtime error too.
        return c.finish(1);
    }
    // The path has to be set first, because file_open receives only the file object and the mode.
    engine::file_set_path(c.rt.script_file, path);
    result = engine::file_open(c.rt.script_file, mode) == 0 ? 0 : 1;
    if (result != 0) {  // fileresult says it failed; the log says why (a link refused names the link)
        const engine::FileObject& file = c.rt.script_file;
        rt_log_line(c.rt, LOG_CAT_ERROR,
                    "ERROR: Could not open file " + path + ": " +
                        (file.last_reason.empty() ? std::string(std::strerror(file.last_error)) : file.last_reason));
    }
    c.finish(result);
}

void file_close(CommandCall& c) {
    c.echo();
    engine::file_close(c.rt.script_file);
    // Closing reports 0 whatever file_close returns, also when no file was open.
    rt_result(c.rt, KW_FILERESULT) = 0;
    c.finish(0);
}

void file_read_line(CommandCall& c) {
    ScriptStringVar* v = c.var();
    if (!v) return c.fail_args();
    c.echo();
    char buf[1561];
    int64_t got = engine::file_read_line(c.rt.script_file, buf, sizeof buf);
    // The variable is about to hold plain text. Left set, the flag would make a later c.secret
    // treat that text as protected and decrypt it. It is cleared on a failed read too.
    v->is_protected = false;
    int& result = rt_result(c.rt, KW_FILERESULT);
    // Zero and negative returns are handled alike: the script sees an empty variable and
    // fileresult 1, so no text from an earlier read remains.
    if (got <= 0) {
        v->value.clear();
        result = 1;
    } else {
        // Copies up to the terminating zero, so this relies on file_read_line ending the text
        // within the 1561 bytes of buf.
        v->value = buf;
        result = 0;
    }
    c.finish(result);
}

void file_write_line(CommandCall& c) {
    std::string text;
    if (!c.text(text)) return c.fail_args();
    c.echo();
    int& result = rt_result(c.rt, KW_FILERESULT);
    // Only a negative return counts as failure; a count of 0 or more becomes fileresult 0.
    result = engine::file_write_line(c.rt.script_file, text) < 0 ? 1 : 0;
    c.finish(result);
}

// With needs_engine false these handlers may run without an engine context, so they must work
// through c.rt and not call c.engine().
constexpr CommandRow ROWS[] = {
    {.id = CMD_FILEOPEN, .counts = args_exactly({2}), .run = file_open, .needs_engine = false},
    {.id = CMD_FILECLOSE, .counts = args_exactly({0}), .run = file_close, .needs_engine = false},
    {.id = CMD_FILEREADLINE, .counts = args_exactly({1}), .run = file_read_line, .needs_engine = false},
    {.id = CMD_FILEWRITELINE, .counts = args_exactly({1}), .run = file_write_line, .needs_engine = false},
};

}  // namespace

const CommandFamily SCRIPT_FILE_COMMANDS{"script files", ROWS};

}  // namespace script
