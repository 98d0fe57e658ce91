// What a command handler works with: the statement, its arguments read value by value, the command
// echo, and the ways a command ends. Every command ends exactly once: with finish (or fail), or through
// the completion of the engine handler whose start result it passes to started.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "script/commands/command_row.h"
#include "script/runtime.h"

namespace engine {
struct EngineContext;
}

namespace script {

// A keyword argument and the code it stands for.
struct KeywordChoice {
    int keyword;
    int code;
};

// The code of `kind` among the choices, or -1.
int keyword_code(int kind, std::span<const KeywordChoice> choices);
int keyword_code(int kind, std::initializer_list<KeywordChoice> choices);

// Choices that several families share.
extern const KeywordChoice LOCAL_OR_REMOTE[2];  // remote 0, local 1
extern const KeywordChoice FILE_OR_FOLDER[2];   // file 0, folder 1
extern const KeywordChoice HASH_KINDS[3];       // bycrc, bymd5, bysha1: engine::HashKind

class CommandCall {
public:
    CommandCall(ScriptRuntime& runtime, const ScriptStatement& statement, const CommandRow& command_row)
        : rt(runtime), st(statement), row(command_row) {}
    CommandCall(const CommandCall&) = delete;
    CommandCall& operator=(const CommandCall&) = delete;

    ScriptRuntime& rt;
    const ScriptStatement& st;
    const CommandRow& row;

    // The run's engine context; only for rows that need the engine (the dispatch has checked it).
    engine::EngineContext& engine() const { return *rt.engine.context; }

    // ---- arguments, value by value; the first failure keeps its error code
    bool more() const { return pos_ < st.args.size(); }
    int kind() const { return more() ? st.args[pos_].kind : 0; }
    size_t position() const { return pos_; }
    int error() const { return error_; }
    bool ok() const { return error_ == 0; }
    void arg_error(int code) {
        if (!error_) error_ = code;
    }
    bool text(std::string& out) { return read(out, false); }
    // A credential: a protected string variable gives its decrypted text.
    bool secret(std::string& out) { return read(out, true); }
    // A text when one is left, else `out` stays as it is.
    bool optional_text(std::string& out) { return !more() || text(out); }
    bool optional_secret(std::string& out) { return !more() || secret(out); }
    bool number(int64_t& out);
    // A string variable (error `code` for anything else).
    ScriptStringVar* var(int code = 37);
    // A list (error 24 for anything else); the list is created when new.
    ScriptUserList* list();
    // A keyword among the choices: the code it stands for; error `code` (and -1) for anything else.
    int choose(std::span<const KeywordChoice> choices, int code);
    int choose(std::initializer_list<KeywordChoice> choices, int code);
    // Takes the argument's kind without checking it (keywords that are checked after the echo).
    int take_kind() { return more() ? st.args[pos_++].kind : 0; }

    // ---- output
    // "Script Engine: Line %d: Executing %s[. Parameter(s): ...]".
    void echo() const;
    // "Script Engine: Runtime Error on line %d - <text>" (category 103).
    void error_line(const std::string& text) const;

    // ---- endings
    // Completes the command with a status.
    void finish(int status);
    // Reports runtime error `code` for the statement, then completes with status 1.
    void fail(int code);
    // fail with the error the argument reading met.
    void fail_args() { fail(error_); }
    // An engine handler's start result: 0, and its completion follows; 1, and nothing would complete,
    // so the command fails here (saying so when the engine is busy).
    void started(int result);

private:
    bool read(std::string& out, bool secret);

    size_t pos_ = 0;
    int error_ = 0;
};

// Overwrites a password or passphrase that a handler has read, once it is no longer needed.
inline void wipe_secret(std::string& secret) { secret.assign(secret.size(), '\0'); }

}  // namespace script
