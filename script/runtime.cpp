/*
 * Keeps the state of one script run and turns command arguments into values. An argument is a
 * literal, a string variable or an item member; a member is reached from the item's binding
 * through the bound list to its current entry. The argument functions return error codes without
 * logging them, while binding, unbinding and rt_find_binding log their own. Frames save and
 * restore the walk position around nested blocks. rt_init empties the engine link, so the link has
 * to be filled after it.
 */
#include "script/runtime.h"

#include <limits>

#include "base/password_protect.h"

namespace script {

namespace {

constexpr int64_t I64_MAX = std::numeric_limits<int64_t>::max();

// Drops at most one quote from each end and leaves inner ones alone. The test e > b keeps a text
// that is a single quote from losing it twice: b and e are both 1 and the result is empty.
std::string strip_quotes(const std::string& text) {
    size_t b = (!text.empty() && text.front() == '"') ? 1 : 0;
    size_t e = text.size();
    if (e > b && text.back() == '"') --e;
    return text.substr(b, e - b);
}

void reset_walk(ScriptRuntime& rt) {
    rt.frames.clear();
    rt.started = false;
    rt.current_list = nullptr;
    rt.current = nullptr;
    rt.loop_counter = 0;
    rt.walk_yielded = false;
    rt.resume_in_place = false;
    rt.retry_wait = false;
    rt.error_handler = nullptr;
    rt.handler_running = false;
    for (int& r : rt.results) r = -1;
}

}  // namespace

void rt_init(ScriptRuntime& rt, ScriptLogFn log) {
    rt.log_enabled = true;
    rt.log = std::move(log);
    rt.program = nullptr;
    reset_walk(rt);
    engine::file_close(rt.script_file);
    rt.pgp_public_keyring.clear();
    rt.pgp_private_keyring.clear();
    rt.pgp_random_seed.clear();
    rt.pgp_temp_folder.clear();
    rt.pgp_armour = rt.pgp_sign_during_encrypt = rt.pgp_sign_source = rt.pgp_armour_signature = 0;
    for (int& o : rt.pgp_options) o = 0;
    rt.pgp_signer.clear();
    rt.pgp_passphrase.clear();
    rt.pgp_signer_keyring.clear();
    rt.breakpoints.clear();
    rt.breakpoint_skip = true;
    rt.engine = ScriptEngineLink{};
    rt.on_stop = nullptr;
    rt.interrupt_request = rt.pause_request = rt.restart_request = false;
    rt.state = RT_STATE_RUNNING;
    rt.error_count = 0;
    rt.exit_code = 0;
    rt.user_lists.clear();
    rt.bindings.clear();
    rt.string_vars.clear();
}

void rt_reset(ScriptRuntime& rt) {
    reset_walk(rt);
    rt.pgp_armour = rt.pgp_sign_during_encrypt = rt.pgp_sign_source = rt.pgp_armour_signature = 0;
    // Bindings hold plain pointers to user list records, so both stores are emptied together; a
    // binding that outlived its list would point at freed memory.
    rt.bindings.clear();
    rt.user_lists.clear();
    // The hook may be unset, and calling an empty std::function throws.
    if (rt.engine.reset) rt.engine.reset();
}

void rt_destroy(ScriptRuntime& rt) {
    rt.string_vars.clear();
    rt.bindings.clear();
    rt.user_lists.clear();
    rt.breakpoints.clear();
    engine::file_close(rt.script_file);
    rt.frames.clear();
    // clear only sets the length to 0 and can leave the characters in the string's storage, so
    // they are overwritten first. The length stays the same, so the assign needs no new storage.
    rt.pgp_passphrase.assign(rt.pgp_passphrase.size(), '\0');
    rt.pgp_passphrase.clear();
}

void rt_log_line(const ScriptRuntime& rt, int category, const std::string& text, bool whole_line) {
    if (rt.log_enabled && rt.log) rt.log(text, category, whole_line);
}

// Only logs: the error count and the run state stay as they are. Without a statement the line is
// given as 0.
void rt_runtime_error(const ScriptRuntime& rt, int code, const ScriptStatement* statement) {
    int line = statement ? statement->line : 0;
    rt_log_line(rt, LOG_CAT_ERROR,
                "Script Engine: Runtime Error on line " + std::to_string(line) + " - " + script_error_text(code));
}

void rt_info(const ScriptRuntime& rt, const std::string& text) {
    rt_log_line(rt, LOG_CAT_INFO, "Script Engine: " + text);
}

// Returns a reference the caller can read or assign; id 75 gives results[2]. An id out of range
// gets a spare variable, set back to -1 on each such call, so a value written there does not reach
// the results.
int& rt_result(ScriptRuntime& rt, int result_keyword) {
    static int none = -1;
    if (result_keyword < KW_MAILRESULT || result_keyword > KW_FTPRESULT) {
        none = -1;
        return none;
    }
    return rt.results[result_keyword - KW_MAILRESULT];
}

const ScriptArg* rt_arg_at(const std::vector<ScriptArg>& args, size_t index) {
    return index < args.size() ? &args[index] : nullptr;
}

int64_t rt_parse_signed(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    // One sign is taken at most: in "--5" the second one stops the digit loop and the result is 0.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        int d = text[i] - '0';
        // Tests before multiplying, as signed overflow is undefined. For 9223372036854775808, v is
        // 922337203685477580 when the last digit 8 arrives; the limit for 8 ends in 579, so the
        // value saturates.
        if (v > (I64_MAX - d) / 10) {
            v = I64_MAX;
            break;
        }
        v = v * 10 + d;
    }
    // v is at most I64_MAX, so the negation cannot overflow; the lowest result is -I64_MAX.
    return negative ? -v : v;
}

// Reads digits from the very first character, so " 12" and "-3" both give 0.
int64_t rt_parse_unsigned(const std::string& text) {
    int64_t v = 0;
    for (size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        int d = text[i] - '0';
        if (v > (I64_MAX - d) / 10) return I64_MAX;
        v = v * 10 + d;
    }
    return v;
}

// Sets text only on success. The position in next may already have moved when an error is
// returned, so it counts only with a result of 0. A member reference takes three arguments (item,
// dot, member): at index 0, next becomes 3.
int rt_arg_text(ScriptRuntime& rt, const std::vector<ScriptArg>& args, size_t index, std::string& text, size_t* next) {
    const ScriptArg* a = rt_arg_at(args, index);
    if (!a) return 6;
    if (next) *next = index + 1;
    switch (a->kind) {
        case TOK_STRING:
        case TOK_NUMBER: text = strip_quotes(a->symbol->text); return 0;
        // A protected variable gives its stored form here; rt_arg_secret is the call that
        // decrypts. Reading a variable that does not exist yet creates it with an empty value.
        case TOK_STRVAR: text = rt_string_var(rt, a->symbol).value; return 0;
        case TOK_ITEM: {
            const ScriptArg* dot = rt_arg_at(args, index + 1);
            if (!dot || dot->kind != TOK_DOT) return 13;
            const ScriptArg* member = rt_arg_at(args, index + 2);
            if (!member || member->kind < KW_MEMBER_FIRST || member->kind > KW_MEMBER_LAST) return 14;
            if (next) *next = index + 3;
            ScriptBinding* b = rt_binding_of(rt, a->symbol);
            if (!b) return 16;
            const engine::ListItem* item = rt_bound_item(*b);
            if (!item) return 17;
            switch (member->kind) {
                case KW_NAME: text = item->name; return 0;
                case KW_PATHNAME: text = item->pathname; return 0;
                case KW_SIZE: text = item->size; return 0;
                case KW_MODTIME: text = item->modtime; return 0;
                case KW_ISFOLDER: text = item->isfolder == engine::ENTRY_FOLDER ? "1" : "0"; return 0;
                default: return 29;
            }
        }
        default: return 21;
    }
}

int rt_arg_secret(ScriptRuntime& rt, const std::vector<ScriptArg>& args, size_t index, std::string& text,
                  size_t* next) {
    if (int err = rt_arg_text(rt, args, index, text, next)) return err;
    const ScriptArg* a = rt_arg_at(args, index);
    // The success above proves that the argument exists, so a is not null. Literals, item members
    // and plain variables already have their final text.
    if (a->kind != TOK_STRVAR || !rt_string_var(rt, a->symbol).is_protected) return 0;
    return engine::pw_unprotect_string(text) ? 0 : 37;
}

int rt_arg_number(ScriptRuntime& rt, const std::vector<ScriptArg>& args, size_t index, int64_t& number, size_t* next) {
    const ScriptArg* a = rt_arg_at(args, index);
    if (!a) return 6;
    // An item member is refused with 22 even if its text is a number, such as a size. A string
    // variable without leading digits is accepted and gives 0.
    if (a->kind != TOK_NUMBER && a->kind != TOK_STRVAR) return 22;
    if (next) *next = index + 1;
    number = rt_arg_int(rt, a);
    return 0;
}

int64_t rt_arg_int(ScriptRuntime& rt, const ScriptArg* arg) {
    if (!arg) return 0;
    if (arg->kind == TOK_NUMBER) return rt_parse_signed(arg->symbol->text);
    if (arg->kind == TOK_STRVAR) return rt_parse_signed(rt_string_var(rt, arg->symbol).value);
    return 0;
}

// Makes an empty list on first use, as rt_string_var does for variables; rt_binding_of only looks
// up, so a missing binding can be told apart.
ScriptUserList& rt_user_list(ScriptRuntime& rt, const ScriptSymbol* symbol) { return rt.user_lists.at(symbol); }

ScriptStringVar& rt_string_var(ScriptRuntime& rt, const ScriptSymbol* symbol) { return rt.string_vars.at(symbol); }

ScriptBinding* rt_binding_of(ScriptRuntime& rt, const ScriptSymbol* item) { return rt.bindings.find(item); }

ScriptBinding* rt_bind_item(ScriptRuntime& rt, const ScriptSymbol* item, const ScriptSymbol* list,
                            const ScriptStatement* statement) {
    if (rt_binding_of(rt, item)) {
        rt_runtime_error(rt, 19, statement);
        return nullptr;
    }
    // The binding keeps this pointer. It stays valid while other lists are added, because map
    // nodes do not move, and ends when the list is removed or the store cleared.
    ScriptUserList* bound = &rt_user_list(rt, list);
    ScriptBinding& b = rt.bindings.add(item);
    b.list = bound;
    return &b;
}

int rt_unbind_item(ScriptRuntime& rt, const ScriptSymbol* item, const ScriptStatement* statement) {
    if (rt.bindings.remove(item)) return 0;
    rt_runtime_error(rt, 16, statement);
    return 1;
}

ScriptBinding* rt_find_binding(ScriptRuntime& rt, const ScriptSymbol* item, const ScriptStatement* statement) {
    ScriptBinding* b = rt_binding_of(rt, item);
    if (!b) rt_runtime_error(rt, 16, statement);
    return b;
}

// Looks the entry up afresh on each call, so a change to the list or the index shows at once. The
// pointer should not be kept across changes to the list.
const engine::ListItem* rt_bound_item(const ScriptBinding& binding) {
    if (!binding.list || binding.index < 0) return nullptr;
    return engine::list_item_at(binding.list->items, binding.index);
}

// Saves the position but leaves the current one unchanged; moving into the block is up to the
// caller. The retry and handler fields start at their defaults and can be set through the returned
// reference, which the next push may invalidate.
ScriptFrame& rt_push_frame(ScriptRuntime& rt) {
    ScriptFrame f;
    f.list = rt.current_list;
    f.statement = rt.current;
    f.loop_counter = rt.loop_counter;
    rt.frames.push_back(f);
    return rt.frames.back();
}

int rt_pop_frame(ScriptRuntime& rt, ScriptFrame* popped) {
    if (rt.frames.empty()) {
        rt.current_list = nullptr;
        rt.current = nullptr;
        rt.loop_counter = 0;
        return 1;
    }
    // Copied because pop_back destroys the element. Only list, statement and counter go back into
    // the run; the retry and handler fields reach the caller through popped, which is left
    // untouched when there is no frame.
    ScriptFrame f = rt.frames.back();
    rt.frames.pop_back();
    rt.current_list = f.list;
    rt.current = f.statement;
    rt.loop_counter = f.loop_counter;
    if (popped) *popped = f;
    return 0;
}

}  // namespace script
