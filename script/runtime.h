// One run of a parsed script: walk position, block frames, result variables, user lists, item
// bindings, string variables, error handler, error count and exit code; the evaluation of command
// arguments into texts and numbers; and the runtime's log lines.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/file_object.h"
#include "base/records.h"
#include "base/stop_request.h"
#include "script/parser.h"

namespace engine {
struct EngineContext;
}

namespace script {

enum RtState : int {
    RT_STATE_RUNNING = 1041,
    RT_STATE_COMPLETE = 1042,
    RT_STATE_INTERRUPTED = 1043,
    RT_STATE_PAUSED = 1044,
    RT_STATE_RESTART = 1045,
};

enum RtEvent : int {
    RT_EVENT_START = 51,
    RT_EVENT_RESUME = 52,
    RT_EVENT_COMMAND_DONE = 53,
    RT_EVENT_RERUN = 54,
    RT_EVENT_HANDLER = 55,
};

// Log categories.
constexpr int LOG_CAT_INFO = 101;
constexpr int LOG_CAT_WARNING = 102;
constexpr int LOG_CAT_ERROR = 103;

// The log sink: (text, category, whole-line flag).
using ScriptLogFn = std::function<void(const std::string& text, int category, bool whole_line)>;

// The engine-facing side of a run, filled by the driver from its engine context. Every command
// ends through `complete` (or through a handler whose own completion arrives the same way); the
// engine later hands the status back as rt_execute(runtime, RT_EVENT_COMMAND_DONE, status), from
// its completion queue, so the call stack does not grow with the number of statements.
struct ScriptEngineLink {
    std::function<void()> reset;                    // reset the engine's per-run state
    std::function<void(int status)> complete;       // complete the current command with a status
    std::function<void(int seconds)> wait_seconds;  // wait, then complete with status 0
    // The engine context whose handlers the commands start; null: engine commands fail at once.
    engine::EngineContext* context = nullptr;
    // The host's stop of the whole run (the context's, eng_set_stop_fd); null: none. Once it is asked, the
    // command in hand ends as a failure and the run ends: no later statement runs, no retry and no error
    // handler takes it up.
    const engine::StopRequest* stop = nullptr;
    // Shows the text of messagebox (warning false) or messageboxwarn (true) and returns when the
    // user has closed it; unset: the text is logged.
    std::function<void(const std::string& text, bool warning)> message_box;
};

struct ScriptRuntime;
// Carries out one command statement (id 100..200): evaluates its arguments and starts its work,
// which completes through the engine link. Installed by the executor.
using ScriptDispatchFn = std::function<void(ScriptRuntime&, const ScriptStatement&)>;

struct ScriptFrame {
    const StatementList* list = nullptr;         // list to return to
    const ScriptStatement* statement = nullptr;  // the block statement (the failed command for the handler)
    int64_t loop_counter = 0;                    // rounds completed, for a loop's frame
    int64_t retry_attempt = 0;
    int64_t retry_count = 0;
    int64_t retry_delay = 0;
    bool handler = false;  // the frame that entered the error handler
};

struct ScriptUserList {
    const ScriptSymbol* key = nullptr;
    engine::ItemList items;
};

struct ScriptBinding {
    const ScriptSymbol* key = nullptr;
    ScriptUserList* list = nullptr;
    int64_t index = 0;
};

struct ScriptStringVar {
    const ScriptSymbol* key = nullptr;
    std::string value;
    bool is_protected = false;  // the value is a stored-password text
};

// The records of one kind (string variables, user lists, bindings), each under its own symbol:
// found in constant time, iterated in the order they were made (the debugger shows them so).
template <typename Record>
class ScriptSymbolStore {
public:
    // The record of `key`, or null.
    Record* find(const ScriptSymbol* key) const {
        auto it = records_.find(key);
        return it == records_.end() ? nullptr : const_cast<Record*>(&it->second);
    }
    // Adds a record for `key`, which has none yet.
    Record& add(const ScriptSymbol* key) {
        Record& added = records_.try_emplace(key).first->second;
        added.key = key;
        order_.push_back(&added);
        return added;
    }
    // The record of `key`, made when there is none.
    Record& at(const ScriptSymbol* key) {
        Record* r = find(key);
        return r ? *r : add(key);
    }
    // Removes the record of `key`; false when there is none.
    bool remove(const ScriptSymbol* key) {
        auto it = records_.find(key);
        if (it == records_.end()) return false;
        std::erase(order_, &it->second);
        records_.erase(it);
        return true;
    }
    void clear() {
        order_.clear();
        records_.clear();
    }
    bool empty() const { return order_.empty(); }
    size_t size() const { return order_.size(); }
    auto begin() const { return order_.begin(); }
    auto end() const { return order_.end(); }

private:
    std::vector<Record*> order_;  // creation order
    std::unordered_map<const ScriptSymbol*, Record> records_;  // nodes keep their address
};

struct ScriptBreakpoint {
    int line = 0;
    bool passed = false;
};

struct ScriptRuntime {
    ScriptRuntime() = default;
    ScriptRuntime(const ScriptRuntime&) = delete;
    ScriptRuntime& operator=(const ScriptRuntime&) = delete;

    // log header
    bool log_enabled = true;
    ScriptLogFn log;

    const ScriptProgram* program = nullptr;

    // walk position
    bool started = false;
    const StatementList* current_list = nullptr;
    const ScriptStatement* current = nullptr;
    int64_t loop_counter = 0;
    std::vector<ScriptFrame> frames;  // newest last
    bool walk_yielded = false;        // the walker gave control back without a command (see walker.h)
    // The run stopped before a retried command or the error handler's first statement: a resume
    // takes up the current statement itself instead of the one after it.
    bool resume_in_place = false;

    // result variables, indexed by keyword id - KW_MAILRESULT; -1 = not set
    int results[7] = {-1, -1, -1, -1, -1, -1, -1};

    // file commands
    engine::FileObject script_file;

    // OpenPGP paths and settings
    std::string pgp_public_keyring, pgp_private_keyring, pgp_random_seed, pgp_temp_folder;
    int pgp_armour = 0;
    int pgp_options[3] = {0, 0, 0};
    int pgp_sign_during_encrypt = 0, pgp_sign_source = 0, pgp_armour_signature = 0;
    std::string pgp_signer, pgp_passphrase, pgp_signer_keyring;

    // debugger
    std::vector<ScriptBreakpoint> breakpoints;  // ascending line order
    bool breakpoint_skip = true;
    bool pause_request = false;
    // Asked from another thread (a debugger's window) while the run works on its own.
    std::atomic<bool> interrupt_request{false}, restart_request{false};

    ScriptEngineLink engine;
    ScriptDispatchFn dispatch;
    std::function<void()> on_stop;  // called after every change to state 1042..1045

    int state = RT_STATE_RUNNING;
    bool retry_wait = false;
    const ScriptStatement* error_handler = nullptr;
    bool handler_running = false;
    int error_count = 0;
    int exit_code = 0;

    ScriptSymbolStore<ScriptUserList> user_lists;
    ScriptSymbolStore<ScriptBinding> bindings;
    ScriptSymbolStore<ScriptStringVar> string_vars;
};

// Life cycle.
void rt_init(ScriptRuntime& rt, ScriptLogFn log);
// Clears the walk, frames, handler, results, one-shot PGP flags, user lists and bindings, then
// resets the engine. String variables, breakpoints, the script file, PGP texts, exit code and
// error count are kept.
void rt_reset(ScriptRuntime& rt);
void rt_destroy(ScriptRuntime& rt);

// Log lines.
void rt_log_line(const ScriptRuntime& rt, int category, const std::string& text, bool whole_line = true);
// "Script Engine: Runtime Error on line %d - %s", category 103.
void rt_runtime_error(const ScriptRuntime& rt, int code, const ScriptStatement* statement);
// "Script Engine: %s", category 101.
void rt_info(const ScriptRuntime& rt, const std::string& text);

// Result variables by keyword id 73..79.
int& rt_result(ScriptRuntime& rt, int result_keyword);

// Argument evaluation. Each returns 0 or an error code (6, 13, 14, 16, 17, 21, 22, 29, 37) for the
// caller to report once; `next` (when given) receives the position after the value (after the
// member of a member reference).
const ScriptArg* rt_arg_at(const std::vector<ScriptArg>& args, size_t index);
int rt_arg_text(ScriptRuntime& rt, const std::vector<ScriptArg>& args, size_t index, std::string& text,
                size_t* next = nullptr);
// As rt_arg_text, but a protected string variable gives its decrypted text (37 when its stored
// text cannot be read). For passwords, passphrases and other credentials only.
int rt_arg_secret(ScriptRuntime& rt, const std::vector<ScriptArg>& args, size_t index, std::string& text,
                  size_t* next = nullptr);
// A number token or a string variable read as a signed decimal (leading blanks, one sign, digits
// up to the first other character), saturating at the 64-bit range.
int rt_arg_number(ScriptRuntime& rt, const std::vector<ScriptArg>& args, size_t index, int64_t& number,
                  size_t* next = nullptr);
// As rt_arg_number, 0 for anything else and no error (loop counts, retry counts and delays).
int64_t rt_arg_int(ScriptRuntime& rt, const ScriptArg* arg);

// Number texts: signed with leading blanks and a sign; unsigned digits only (0 when none). Both
// saturate instead of wrapping.
int64_t rt_parse_signed(const std::string& text);
int64_t rt_parse_unsigned(const std::string& text);

// Stores.
ScriptUserList& rt_user_list(ScriptRuntime& rt, const ScriptSymbol* symbol);
ScriptStringVar& rt_string_var(ScriptRuntime& rt, const ScriptSymbol* symbol);
// Binds an item name to a list at index 0; when already bound reports error 19 and returns null.
ScriptBinding* rt_bind_item(ScriptRuntime& rt, const ScriptSymbol* item, const ScriptSymbol* list,
                            const ScriptStatement* statement = nullptr);
// 0, or 1 with error 16 reported when there is no binding.
int rt_unbind_item(ScriptRuntime& rt, const ScriptSymbol* item, const ScriptStatement* statement = nullptr);
// The binding, or null with error 16 reported.
ScriptBinding* rt_find_binding(ScriptRuntime& rt, const ScriptSymbol* item, const ScriptStatement* statement = nullptr);
// The binding or null, reporting nothing.
ScriptBinding* rt_binding_of(ScriptRuntime& rt, const ScriptSymbol* item);
// The bound list's current item, or null when the list no longer has one there.
const engine::ListItem* rt_bound_item(const ScriptBinding& binding);

// Frames.
ScriptFrame& rt_push_frame(ScriptRuntime& rt);
// Restores list, statement and counter from the newest frame and removes it; 1 when there is none.
int rt_pop_frame(ScriptRuntime& rt, ScriptFrame* popped = nullptr);

}  // namespace script
