/*
 * Hands a command's arguments to its handler one after another and reports how the command ended.
 * The readers share a position and an error state: each moves past what it took, and once an error
 * is set, read, number, var and list return at once, so a handler can read several values and test
 * afterwards. The handler then ends through finish or fail, or passes the engine's answer to
 * started.
 */
#include "script/commands/command_call.h"

#include "base/file_hash.h"
#include "engine/ops/engine_context.h"
#include "script/command_dispatch.h"
#include "script/executor.h"
#include "script/keywords.h"

namespace script {

const KeywordChoice LOCAL_OR_REMOTE[2] = {{KW_REMOTE, 0}, {KW_LOCAL, 1}};
const KeywordChoice FILE_OR_FOLDER[2] = {{KW_FILE, 0}, {KW_FOLDER, 1}};
const KeywordChoice HASH_KINDS[3] = {
    {KW_BYCRC, engine::HASH_CRC32}, {KW_BYMD5, engine::HASH_MD5}, {KW_BYSHA1, engine::HASH_SHA1}};

// Returns -1 when nothing matches, and choose takes a negative result as an error, so the codes in
// a choice list must not be negative.
int keyword_code(int kind, std::span<const KeywordChoice> choices) {
    for (const KeywordChoice& c : choices)
        if (c.keyword == kind) return c.code;
    return -1;
}

int keyword_code(int kind, std::initializer_list<KeywordChoice> choices) {
    return keyword_code(kind, std::span<const KeywordChoice>(choices.begin(), choices.size()));
}

bool CommandCall::read(std::string& out, bool as_secret) {
    if (error_) return false;
    // One argument is taken unless the evaluator sets `next` further on; pos_ moves only on
    // success.
    size_t next = pos_ + 1;
    int e = as_secret ? rt_arg_secret(rt, st.args, pos_, out, &next) : rt_arg_text(rt, st.args, pos_, out, &next);
    if (e) {
        arg_error(e);
        return false;
    }
    pos_ = next;
    return true;
}

bool CommandCall::number(int64_t& out) {
    if (error_) return false;
    size_t next = pos_ + 1;
    if (int e = rt_arg_number(rt, st.args, pos_, out, &next)) {
        arg_error(e);
        return false;
    }
    pos_ = next;
    return true;
}

ScriptStringVar* CommandCall::var(int code) {
    if (error_) return nullptr;
    // The kind is tested first, so pos_ moves only past a string variable.
    if (kind() != TOK_STRVAR) {
        arg_error(code);
        return nullptr;
    }
    // A pointer, so that a handler can also change the variable, as compress does when it clears
    // is_protected.
    return &rt_string_var(rt, st.args[pos_++].symbol);
}

ScriptUserList* CommandCall::list() {
    if (error_) return nullptr;
    if (kind() != TOK_LIST) {
        arg_error(24);
        return nullptr;
    }
    return &rt_user_list(rt, st.args[pos_++].symbol);
}

int CommandCall::choose(std::span<const KeywordChoice> choices, int code) {
    int k = take_kind();
    int chosen = keyword_code(k, choices);
    if (chosen < 0) arg_error(code);
    return chosen;
}

int CommandCall::choose(std::initializer_list<KeywordChoice> choices, int code) {
    return choose(std::span<const KeywordChoice>(choices.begin(), choices.size()), code);
}

void CommandCall::echo() const { rt_echo_command(rt, st); }

void CommandCall::error_line(const std::string& text) const {
    rt_log_line(rt, LOG_CAT_ERROR, "Script Engine: Runtime Error on line " + std::to_string(st.line) + " - " + text);
}

// Uses the engine link's completion when one is set, otherwise sends the event itself; never both,
// since a command must complete once.
void CommandCall::finish(int status) {
    if (rt.engine.complete)
        rt.engine.complete(status);
    else
        rt_execute(rt, RT_EVENT_COMMAND_DONE, status);
}

// This already completes the command, so a handler must return right after it.
void CommandCall::fail(int code) {
    rt_runtime_error(rt, code, &st);
    finish(1);
}

// A result of 0 means the handler has started and will report its own completion. For any other
// result no completion is expected from it, so the command is ended here with status 1.
void CommandCall::started(int result) {
    if (result == 0) return;
    // The engine has logged why when it was not connected; only a busy engine is said here.
    const engine::EngineContext* ctx = rt.engine.context;
    // The context may be null, so it is tested before the engine is asked.
    const bool busy = ctx && engine::eng_busy(*ctx);
    error_line("Command " + std::string(script_word_of(st.id)) + " could not start" +
               (busy ? ": the transfer engine is busy" : ""));
    rt_execute(rt, RT_EVENT_COMMAND_DONE, 1);
}

}  // namespace script
