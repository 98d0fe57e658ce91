/*
 * Takes a script file from opening to exit code. The whole script is parsed before an engine
 * context exists, so a parse error anywhere means that no command runs. After that the calling
 * thread starts the runtime and waits on the OwnerWake, which the engine's callbacks signal, until
 * the runtime's on_stop reports an end state. A stop signal goes through the same wait and
 * interrupts both runtime and engine.
 */
#include "consolesource/script_run.h"

#include <unistd.h>

#include <cstdlib>

#include "consolesource/console_output.h"
#include "consolesource/stop_signals.h"
#include "engine/api/engine_run.h"
#include "engine/api/owner_wake.h"
#include "platform/data_folder.h"
#include "script/engine_link.h"
#include "script/executor.h"
#include "script/lexer.h"
#include "script/parser.h"
#include "script/reader.h"
#include "script/runtime.h"

namespace console {

DefaultPaths con_default_paths() {
    DefaultPaths p;
    p.data_folder = platform::data_folder_path();
    // The file names below are appended directly, so the folder must end in a slash. An empty
    // folder is left empty, which makes them relative names.
    if (!p.data_folder.empty() && p.data_folder.back() != '/') p.data_folder += '/';
    p.public_keyring = p.data_folder + "public_pgpkeyring.pgp";
    p.private_keyring = p.data_folder + "private_pgpkeyring.pgp";
    p.random_seed = p.data_folder + "randdata.bin";
    const char* tmp = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both give /tmp. Trailing slashes are then dropped, "/var/tmp//"
    // becoming "/var/tmp", but a lone "/" is kept.
    p.temp_folder = tmp && *tmp ? tmp : "/tmp";
    while (p.temp_folder.size() > 1 && p.temp_folder.back() == '/') p.temp_folder.pop_back();
    return p;
}

// Builds the statement as five finished tokens, with kind and class already set, instead of as
// text to be scanned. Tokens are appended, so several calls give their statements in call order.
void con_inject_setvar(script::ScriptLexer& lexer, const std::string& name, const std::string& value) {
    auto add = [&](int kind, int cls, std::string text) {
        script::ScriptToken& t = script::lex_token_append(lexer);
        t.kind = kind;
        t.cls = cls;
        // The first character has to be read before the text is moved into the token on the next
        // line.
        if (cls == script::TC_PUNCT) t.first_char = text[0];
        t.text = std::move(text);
    };
    add(script::CMD_SETVAR, script::TC_TEXT, "setvar");
    add(script::TOK_STRVAR, script::TC_TEXT, "~" + name);
    add(script::TOK_COMMA, script::TC_PUNCT, ",");
    add(script::TOK_STRING, script::TC_TEXT, "\"" + value + "\"");
    add(script::TOK_SEMICOLON, script::TC_PUNCT, ";");
}

namespace {

std::string working_folder() {
    std::string folder(4096, '\0');
    // getcwd fails when the path does not fit the buffer or the folder has been removed; the root
    // then stands in.
    if (!getcwd(folder.data(), folder.size())) return "/";
    // Cuts the 4096-byte buffer down to the path; otherwise the zero bytes behind it would stay
    // part of the string.
    folder.resize(std::char_traits<char>::length(folder.c_str()));
    return folder;
}

}  // namespace

int con_run_script(const ConsoleOptions& options, const DefaultPaths& paths) {
    script::ScriptReader reader;
    script::script_reader_init(reader);
    std::string refused;
    if (options.script_path.empty() || script::script_reader_open(reader, options.script_path, &refused) != 0) {
        con_print("Error: Could not open script file " + options.script_path + (refused.empty() ? "" : ": " + refused),
                  LOG_ERROR);
        return 1;
    }
    script::ScriptLexer lexer;
    script::lex_init(lexer);
    lexer.reader = &reader;
    // These assignments must be in the lexer before script_parse starts, so that they are parsed
    // ahead of the script's own statements.
    if (options.fmevent_given) {
        con_inject_setvar(lexer, "FMEVENT_TYPE", options.fmevent_type);
        con_inject_setvar(lexer, "FMEVENT_FILE", options.fmevent_file);
        con_inject_setvar(lexer, "FMEVENT_ABSFILE", options.fmevent_absfile);
    }
    script::ScriptParse parse;
    int errors = script::script_parse(lexer, parse);
    script::script_reader_close(reader);
    script::lex_pushback_free(lexer);
    if (errors > 0) {
        for (const script::ScriptParseError& e : parse.errors) con_print(e.message, LOG_ERROR);
        con_print("Error: FTP script could not be parsed. " + std::to_string(errors) + " parse error(s)", LOG_ERROR);
        return 1;
    }

    engine::OwnerWake owner;
    // Relative local names start from the folder the program was started in.
    engine::EngineContext* ctx = engine::eng_create(con_log_sink, nullptr, engine::OwnerWake::wake_transfer, &owner,
                                                    engine::OwnerWake::wake_mail, &owner, working_folder(), "/");
    // Local work (a wait, a local copy, a program) keeps this thread: the signal's descriptor ends it meanwhile.
    engine::eng_set_stop_fd(ctx, con_stop_fd());
    // The file of a folder event is reached as the event named it, wherever the script names it.
    if (options.fmevent_given) engine::eng_set_event_file(ctx, options.fmevent_absfile, options.fmevent_file);

    script::ScriptRuntime rt;
    script::rt_init(rt, [](const std::string& text, int category, bool whole_line) {
        con_write_message(category, text, whole_line);
    });
    rt.pgp_public_keyring = paths.public_keyring;
    rt.pgp_private_keyring = paths.private_keyring;
    rt.pgp_random_seed = paths.random_seed;
    rt.pgp_temp_folder = paths.temp_folder;
    script::rt_attach_engine(rt, *ctx);
    bool ended = false;
    // The callback holds references to two locals, so both must outlive the runtime's use of it.
    // It is set before rt_start so that an end reached during that call is not missed.
    rt.on_stop = [&ended, &rt] {
        if (rt.state == script::RT_STATE_COMPLETE || rt.state == script::RT_STATE_INTERRUPTED) ended = true;
    };
    script::rt_start(rt, parse.program);
    // A stop ends the command in hand as a failure; the runtime then ends the run instead of going on.
    con_wait_owner(
        owner, [&ended] { return ended; },
        [&rt, ctx] {
            // The flag is raised before the engine is interrupted, so the runtime already knows of
            // the stop when the failed command reports back.
            rt.interrupt_request = true;
            engine::eng_interrupt(ctx);
        });

    const bool stopped = rt.state == script::RT_STATE_INTERRUPTED;
    // A script's own code wins: 5 stays 5 even with failed commands. With code 0, three errors or
    // a stop give 1.
    int code = rt.exit_code != 0 ? rt.exit_code : (rt.error_count > 0 || stopped ? 1 : 0);
    // The state and counts are read before this point, and the runtime goes before the engine
    // context it is attached to.
    script::rt_destroy(rt);
    engine::eng_free(ctx);
    return code;
}

}  // namespace console
