#include "script/command_dispatch.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "engine/ops/engine_context.h"
#include "engine/ops/op_handlers.h"
#include "engine/ops/time_ops.h"
#include "engine/client/transfer_client.h"
#include "script/executor.h"
#include "script/keywords.h"

namespace script {

namespace {

using engine::EngineContext;

// Reads a statement's arguments value by value; the first failure keeps its error code.
class Args {
public:
    Args(ScriptRuntime& rt, const ScriptStatement& st) : rt_(rt), st_(st) {}

    bool more() const { return pos_ < st_.args.size(); }
    int kind() const { return more() ? st_.args[pos_].kind : 0; }
    int error() const { return error_; }
    bool ok() const { return error_ == 0; }
    void fail(int code) {
        if (!error_) error_ = code;
    }

    bool text(std::string& out) { return read(out, false); }
    bool secret(std::string& out) { return read(out, true); }
    // A text when one is left, else `out` stays as it is.
    bool optional_text(std::string& out) { return !more() || text(out); }
    bool optional_secret(std::string& out) { return !more() || secret(out); }
    bool number(int64_t& out) {
        if (error_) return false;
        size_t next = pos_ + 1;
        if (int e = rt_arg_number(rt_, st_.args, pos_, out, &next)) return fail(e), false;
        pos_ = next;
        return true;
    }
    ScriptStringVar* var(int code = 37) {
        if (error_) return nullptr;
        if (kind() != TOK_STRVAR) return fail(code), nullptr;
        return &rt_string_var(rt_, st_.args[pos_++].symbol);
    }
    ScriptUserList* list() {
        if (error_) return nullptr;
        if (kind() != TOK_LIST) return fail(24), nullptr;
        return &rt_user_list(rt_, st_.args[pos_++].symbol);
    }
    // A keyword from the choices: the code it stands for; `code` is the error for anything else.
    template <class Choices>
    int choose(const Choices& choices, int code) {
        int k = take_kind();
        for (const auto& c : choices)
            if (c.first == k) return c.second;
        fail(code);
        return -1;
    }
    int choose(std::initializer_list<std::pair<int, int>> choices, int code) {
        return choose<std::initializer_list<std::pair<int, int>>>(choices, code);
    }
    // Takes the argument's kind without checking it (keywords checked after the echo).
    int take_kind() {
        if (!more()) return 0;
        return st_.args[pos_++].kind;
    }
    // The argument at an item position (for the few commands that read out of order).
    void seek(size_t position) { pos_ = position; }
    size_t position() const { return pos_; }

private:
    bool read(std::string& out, bool secret) {
        if (error_) return false;
        size_t next = pos_ + 1;
        int e = secret ? rt_arg_secret(rt_, st_.args, pos_, out, &next) : rt_arg_text(rt_, st_.args, pos_, out, &next);
        if (e) return fail(e), false;
        pos_ = next;
        return true;
    }

    ScriptRuntime& rt_;
    const ScriptStatement& st_;
    size_t pos_ = 0;
    int error_ = 0;
};

using Choice = std::pair<int, int>;
constexpr Choice LOCAL_REMOTE[] = {{KW_REMOTE, 0}, {KW_LOCAL, 1}};
constexpr Choice FILE_FOLDER[] = {{KW_FILE, 0}, {KW_FOLDER, 1}};
constexpr Choice HASH_KINDS[] = {{KW_BYCRC, 1}, {KW_BYMD5, 2}, {KW_BYSHA1, 3}};
constexpr Choice DUPE_ACTIONS[] = {{KW_SKIP, engine::DUPE_SKIP},
                                   {KW_OVERWRITE, engine::DUPE_OVERWRITE},
                                   {KW_RESUME, engine::DUPE_RESUME},
                                   {KW_RENAME, engine::DUPE_RENAME}};

void finish(ScriptRuntime& rt, int status) {
    if (rt.engine.complete)
        rt.engine.complete(status);
    else
        rt_execute(rt, RT_EVENT_COMMAND_DONE, status);
}

void fail_with(ScriptRuntime& rt, const ScriptStatement& st, int code) {
    rt_runtime_error(code, rt, &st);
    finish(rt, 1);
}

void log_error(const ScriptRuntime& rt, const ScriptStatement& st, const std::string& text) {
    rt_log_line(rt, LOG_CAT_ERROR, "Script Engine: Runtime Error on line " + std::to_string(st.line) + " - " + text);
}

// A handler's start result: a handler that could not start completes nothing, so the command fails
// here. The engine has logged why when it was not connected; only a busy engine is said here.
void started(ScriptRuntime& rt, const ScriptStatement& st, int result) {
    if (result == 0) return;
    const engine::EngineContext* ctx = rt.engine.context;
    const bool busy = ctx && ctx->client && engine::client_busy(ctx->client);
    log_error(rt, st,
              "Command " + std::string(script_word_of(st.id)) + " could not start" +
                  (busy ? ": the transfer engine is busy" : ""));
    rt_execute(rt, RT_EVENT_COMMAND_DONE, 1);
}

// The code a keyword stands for among the choices, or -1.
template <class Choices>
int pick(int kind, const Choices& choices) {
    for (const auto& c : choices)
        if (c.first == kind) return c.second;
    return -1;
}
int pick(int kind, std::initializer_list<Choice> choices) { return pick<std::initializer_list<Choice>>(kind, choices); }
int pick_local_remote(int kind) { return pick(kind, LOCAL_REMOTE); }

// Text of print, strprint and stringjoin: every value from `from` concatenated; faults are reported
// and their values left out.
std::string build_text(ScriptRuntime& rt, const ScriptStatement& st, size_t from) {
    std::string out;
    const auto& args = st.args;
    for (size_t i = from; i < args.size();) {
        const ScriptArg& a = args[i];
        if (a.kind == TOK_STRING || a.kind == TOK_NUMBER || a.kind == TOK_STRVAR) {
            std::string part;
            rt_arg_text(rt, args, i, part);
            out += part;
            ++i;
            continue;
        }
        if (a.kind != TOK_LIST && a.kind != TOK_ITEM) {
            rt_runtime_error(27, rt, &st);
            ++i;
            continue;
        }
        const ScriptArg* dot = rt_arg_at(i + 1, args);
        const ScriptArg* member = rt_arg_at(i + 2, args);
        if (!dot || dot->kind != TOK_DOT || !member) {
            rt_runtime_error(13, rt, &st);
            i += dot && dot->kind == TOK_DOT ? 2 : 1;
            continue;
        }
        i += 3;
        if (a.kind == TOK_LIST) {
            if (member->kind != KW_COUNT) {
                rt_runtime_error(14, rt, &st);
                continue;
            }
            out += std::to_string(rt_user_list(rt, a.symbol).items.count);
            continue;
        }
        int m = member->kind;
        if (m != KW_NAME && m != KW_ABSNAME && m != KW_PATHNAME && m != KW_SIZE && m != KW_MODTIME &&
            m != KW_ISFOLDER) {
            rt_runtime_error(14, rt, &st);
            continue;
        }
        ScriptBinding* b = rt_binding_of(rt, a.symbol);
        if (!b) {
            rt_runtime_error(16, rt, &st);
            continue;
        }
        const engine::ListItem* item = rt_bound_item(*b);
        if (!item) {
            rt_runtime_error(17, rt, &st);
            continue;
        }
        switch (m) {
            case KW_NAME:
            case KW_ABSNAME: out += item->name; break;
            case KW_PATHNAME: out += item->pathname; break;
            case KW_SIZE: out += item->size; break;
            case KW_MODTIME: out += item->modtime; break;
            default: out += item->isfolder == engine::ENTRY_FOLDER ? "is a folder" : "is a file"; break;
        }
    }
    return out;
}

std::string sliced(const std::string& value, bool left, int64_t start, int64_t length) {
    if (start < 0) start = 0;
    auto s = static_cast<uint64_t>(start);
    if (value.size() < s) return "";
    std::string rest = left ? value.substr(s) : value.substr(0, value.size() - s);
    if (length > 0 && static_cast<uint64_t>(length) < rest.size())
        rest =
            left ? rest.substr(0, static_cast<size_t>(length)) : rest.substr(rest.size() - static_cast<size_t>(length));
    return rest;
}

void set_case(std::string& value, bool upper) {
    for (char& c : value) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

// The argument's value positions (member references count once) at which a password sits.
int secret_position(int id) {
    switch (id) {
        case CMD_FTPCONNECT:
        case CMD_FTPCONNECTSSH:
        case CMD_FTPCONNECTSSL:
        case CMD_FTPCONNECTSSLC:
        case CMD_FTPCONNECTSSLI:
        case CMD_PROXYHTTP:
        case CMD_FTPRUNPROGRAM:
        case CMD_MAILGET: return 3;
        case CMD_PKEYLOAD:
        case CMD_PGPDECRYPT:
        case CMD_PGPSIGN:
        case CMD_PGPSIGNSRC:
        case CMD_SETPROTECTEDVAR: return 1;
        case CMD_CERTLOAD: return 2;
        case CMD_MAILSEND:
        case CMD_MAILSENDSSL:
        case CMD_MAILSENDTLS: return 5;
        default: return -1;
    }
}

// Sync, backup and compare settings of the context: the run flag and the direction.
int prepare_run(ScriptRuntime& rt, EngineContext& ctx, int sync_flag) {
    engine::SyncOptions& o = engine::eng_sync_options(ctx);
    o.sync_flag = sync_flag;
    if (o.source_is_local && o.dest_is_local)
        o.direction = engine::SYNC_DIR_LOCAL_TO_LOCAL;
    else if (o.source_is_local)
        o.direction = engine::SYNC_DIR_LOCAL_TO_REMOTE;
    else if (o.dest_is_local)
        o.direction = engine::SYNC_DIR_REMOTE_TO_LOCAL;
    else
        return 47;
    return 0;
}

int compare_mode(int kind) {
    return pick(kind, {{KW_BYSIZE, engine::CMP_BY_SIZE},
                       {KW_BYDATE, engine::CMP_BY_DATE},
                       {KW_BYCRC, engine::CMP_BY_CRC},
                       {KW_BYMD5, engine::CMP_BY_MD5},
                       {KW_BYSHA1, engine::CMP_BY_SHA1},
                       {KW_BYLARGERSIZE, engine::CMP_BY_LARGER_SIZE},
                       {KW_BYNEWERDATE, engine::CMP_BY_NEWER_DATE}});
}

// setsource (source true) and setdestination.
void set_side(ScriptRuntime& rt, const ScriptStatement& st, EngineContext& ctx, bool source) {
    engine::SyncOptions& o = engine::eng_sync_options(ctx);
    int& sync_r = rt_result(rt, KW_SYNCRESULT);
    int& backup_r = rt_result(rt, KW_BACKUPRESULT);
    int& compare_r = rt_result(rt, KW_COMPARERESULT);
    sync_r = backup_r = compare_r = -1;
    bool all_ok = true;
    auto bad = [&](int code) {
        rt_runtime_error(code, rt, &st);
        sync_r = backup_r = compare_r = 1;
        all_ok = false;
    };
    Args a(rt, st);
    int side = pick_local_remote(a.take_kind());
    if (side < 0)
        bad(23);
    else
        (source ? o.source_is_local : o.dest_is_local) = side;
    std::string path;
    if (!a.text(path)) {
        bad(a.error() ? a.error() : 6);
        finish(rt, 1);
        return;
    }
    (source ? o.source_root : o.dest_root) = path;
    // Each setsource (setdestination) starts its side's rules afresh.
    if (source) {
        engine::textitem_clear(o.include_rules);
        engine::textitem_clear(o.exclude_rules);
    } else {
        engine::textitem_clear(o.remove_rules);
        engine::textitem_clear(o.preserve_rules);
    }
    int mode = source ? engine::RULE_INCLUDE_ALL : engine::RULE_PRESERVE_ALL;
    if (a.more()) {
        int m = source ? pick(a.take_kind(), {{KW_INCLUDEALL, engine::RULE_INCLUDE_ALL},
                                              {KW_INCLUDE, engine::RULE_INCLUDE},
                                              {KW_EXCLUDE, engine::RULE_EXCLUDE}})
                       : pick(a.take_kind(), {{KW_REMOVEALL, engine::RULE_REMOVE_ALL},
                                              {KW_REMOVE, engine::RULE_REMOVE},
                                              {KW_PRESERVEALL, engine::RULE_PRESERVE_ALL},
                                              {KW_PRESERVE, engine::RULE_PRESERVE}});
        if (m < 0)
            bad(source ? 43 : 45);
        else
            mode = m;
    }
    (source ? o.source_rule_mode : o.dest_rule_mode) = mode;
    while (a.more()) {
        std::string rule;
        if (!a.text(rule)) {
            bad(a.error());
            finish(rt, 1);
            return;
        }
        engine::TextItemList* target = nullptr;
        switch (mode) {
            case engine::RULE_INCLUDE: target = &o.include_rules; break;
            case engine::RULE_EXCLUDE: target = &o.exclude_rules; break;
            case engine::RULE_REMOVE: target = &o.remove_rules; break;
            case engine::RULE_PRESERVE: target = &o.preserve_rules; break;
            default: break;
        }
        if (!target) {
            bad(source ? 44 : 46);
            continue;
        }
        auto starts = [&rule](const char* prefix, size_t n) {
            if (rule.size() < n) return false;
            for (size_t k = 0; k < n; ++k) {
                char c = rule[k];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                if (c != prefix[k]) return false;
            }
            return true;
        };
        auto add = [target](const std::string& text, int tag) {
            engine::TextItem* t = engine::textitem_append(*target);
            t->text = text;
            t->tag = tag;
        };
        if (starts("file=", 5) || starts("file:", 5)) {
            add(rule.substr(5), 1);
        } else if (starts("folder=", 7) || starts("folder:", 7)) {
            add(rule.substr(7), 2);
        } else {
            add(rule, 1);
            add(rule, 2);
        }
    }
    finish(rt, all_ok ? 0 : 1);
}

// Commands whose engine work is not part of this build: their arguments are evaluated and echoed,
// then they fail with a clear message.
void not_available(ScriptRuntime& rt, const ScriptStatement& st) {
    Args a(rt, st);
    while (a.more() && a.ok()) {
        int k = a.kind();
        if (k == TOK_LIST || (k >= KW_FIRST && k <= KW_OPTION_LAST)) {
            a.take_kind();
            continue;
        }
        std::string ignored;
        a.secret(ignored);
    }
    if (!a.ok()) return fail_with(rt, st, a.error());
    rt_echo_command(rt, st);
    log_error(rt, st, "Command " + std::string(script_word_of(st.id)) + " is not available in this version");
    finish(rt, 1);
}

// Commands carried out by the executor itself; true when the id is one of them.
bool run_local(ScriptRuntime& rt, const ScriptStatement& st) {
    Args a(rt, st);
    switch (st.id) {
        case CMD_PRINT:
            rt_log_line(rt, LOG_CAT_INFO, build_text(rt, st, 0));
            finish(rt, 0);
            return true;
        case CMD_STRPRINT:
        case CMD_STRINGJOIN: {
            ScriptStringVar* v = a.var(36);
            if (!v) return fail_with(rt, st, a.error()), true;
            rt_echo_command(rt, st);
            v->is_protected = false;
            v->value = build_text(rt, st, 1);
            finish(rt, 0);
            return true;
        }
        case CMD_SETVAR:
        case CMD_SETPROTECTEDVAR: {
            ScriptStringVar* v = a.var();
            std::string text;
            if (!v || !a.text(text)) return fail_with(rt, st, a.error()), true;
            rt_echo_command(rt, st);
            v->value = text;
            v->is_protected = st.id == CMD_SETPROTECTEDVAR;
            finish(rt, 0);
            return true;
        }
        case CMD_INCREMENT:
        case CMD_DECREMENT: {
            ScriptStringVar* v = a.var();
            if (!v) return fail_with(rt, st, a.error()), true;
            rt_echo_command(rt, st);
            auto n = static_cast<uint32_t>(rt_parse_unsigned(v->value));
            n = st.id == CMD_INCREMENT ? n + 1 : n - 1;
            v->value = std::to_string(n);
            v->is_protected = false;
            finish(rt, 0);
            return true;
        }
        case CMD_STRLOWER:
        case CMD_STRINGLOWER:
        case CMD_STRUPPER:
        case CMD_STRINGUPPER: {
            ScriptStringVar* v = a.var();
            if (!v) return fail_with(rt, st, a.error()), true;
            rt_echo_command(rt, st);
            set_case(v->value, st.id == CMD_STRUPPER || st.id == CMD_STRINGUPPER);
            finish(rt, 0);
            return true;
        }
        case CMD_STRSLICE:
        case CMD_STRINGSLICE: {
            ScriptStringVar* v = a.var();
            int side = a.ok() ? a.choose({{KW_LEFT, 1}, {KW_RIGHT, 0}}, 42) : -1;
            int64_t start = 0, length = 0;
            if (!v || side < 0 || !a.number(start) || !a.number(length)) return fail_with(rt, st, a.error()), true;
            rt_echo_command(rt, st);
            v->value = sliced(v->value, side == 1, start, length);
            finish(rt, 0);
            return true;
        }
        case CMD_SETEXITCODE: {
            int64_t code = 0;
            if (!a.number(code)) return fail_with(rt, st, a.error()), true;
            rt_echo_command(rt, st);
            // Saturated, so that a code beyond the int range never wraps to 0 (success).
            rt.exit_code = static_cast<int>(std::clamp<int64_t>(code, INT32_MIN, INT32_MAX));
            finish(rt, 0);
            return true;
        }
        case CMD_FILEOPEN: {
            int k = a.take_kind();
            std::string path;
            if (!a.text(path)) return fail_with(rt, st, a.error()), true;
            rt_echo_command(rt, st);
            int mode = pick(k, {{KW_READ, engine::FILE_MODE_READ},
                                {KW_WRITE, engine::FILE_MODE_WRITE},
                                {KW_APPEND, engine::FILE_MODE_APPEND}});
            int& result = rt_result(rt, KW_FILERESULT);
            if (mode < 0) {
                // Anything but the three words would empty the file: refused.
                log_error(rt, st, "The first parameter of fileopen must be read, write or append");
                result = 1;
                finish(rt, 1);
                return true;
            }
            engine::file_set_path(rt.script_file, path);
            result = engine::file_open(rt.script_file, mode) == 0 ? 0 : 1;
            finish(rt, result);
            return true;
        }
        case CMD_FILECLOSE:
            rt_echo_command(rt, st);
            engine::file_close(rt.script_file);
            rt_result(rt, KW_FILERESULT) = 0;
            finish(rt, 0);
            return true;
        case CMD_FILEREADLINE: {
            ScriptStringVar* v = a.var();
            if (!v) return fail_with(rt, st, a.error()), true;
            rt_echo_command(rt, st);
            char buf[1561];
            int64_t got = engine::file_read_line(sizeof buf, rt.script_file, buf);
            v->is_protected = false;
            int& result = rt_result(rt, KW_FILERESULT);
            if (got <= 0) {
                v->value.clear();
                result = 1;
            } else {
                v->value = buf;
                result = 0;
            }
            finish(rt, result);
            return true;
        }
        case CMD_FILEWRITELINE: {
            std::string text;
            if (!a.text(text)) return fail_with(rt, st, a.error()), true;
            rt_echo_command(rt, st);
            int& result = rt_result(rt, KW_FILERESULT);
            result = engine::file_write_line(rt.script_file, text) < 0 ? 1 : 0;
            finish(rt, result);
            return true;
        }
        case CMD_PGPARMORON:
        case CMD_PGPARMOROFF:
            rt_echo_command(rt, st);
            rt.pgp_armour = st.id == CMD_PGPARMORON ? 1 : 0;
            rt_result(rt, KW_PGPRESULT) = 0;
            finish(rt, 0);
            return true;
        case CMD_PGPSIGN:
        case CMD_PGPSIGNSRC: {
            std::string signer, passphrase, keyring = rt.pgp_private_keyring;
            if (!a.text(signer) || !a.secret(passphrase) || !a.optional_text(keyring))
                return fail_with(rt, st, a.error()), true;
            rt_echo_command(rt, st);
            if (st.id == CMD_PGPSIGN) {
                rt.pgp_sign_during_encrypt = 1;
            } else {
                rt.pgp_sign_source = 1;
                rt.pgp_armour_signature = rt.pgp_armour;
            }
            rt.pgp_signer = signer;
            rt.pgp_passphrase = passphrase;
            rt.pgp_signer_keyring = keyring;
            rt_result(rt, KW_PGPRESULT) = 0;
            rt_info(st.id == CMD_PGPSIGN ? "PGP Signing Credentials added for use during PGP Encryption"
                                         : "PGP Signing Credentials added for use on source before PGP Encryption",
                    rt);
            finish(rt, 0);
            return true;
        }
        case CMD_MESSAGEBOX:
        case CMD_MESSAGEBOXWARN: {
            std::string text;
            if (!a.text(text)) return fail_with(rt, st, a.error()), true;
            rt_echo_command(rt, st);
            bool warning = st.id == CMD_MESSAGEBOXWARN;
            if (rt.engine.message_box)
                rt.engine.message_box(text, warning);
            else
                rt_info((warning ? "Script warning message: " : "Script Message: ") + text, rt);
            finish(rt, 0);
            return true;
        }
        case CMD_MAILGET: {
            std::string server, user, password;
            int64_t port = 0;
            ScriptStringVar* v[3] = {};
            if (a.text(server) && a.number(port) && a.text(user) && a.secret(password))
                for (auto& slot : v) slot = a.var();
            // Fewer than seven values: the variables that receive the results are missing.
            if (a.error() == 6) return fail_with(rt, st, 37), true;
            if (!a.ok()) return fail_with(rt, st, a.error()), true;
            rt_echo_command(rt, st);
            finish(rt, 1);
            return true;
        }
        default: return false;
    }
}

// Commands that start an engine handler.
void run_engine(ScriptRuntime& rt, const ScriptStatement& st, EngineContext& ctx) {
    using namespace engine;
    Args a(rt, st);
    auto echo = [&] { rt_echo_command(rt, st); };
    auto bad = [&] { fail_with(rt, st, a.error()); };
    switch (st.id) {
        case CMD_FTPCONNECT:
        case CMD_FTPCONNECTSSH:
        case CMD_FTPCONNECTSSL:
        case CMD_FTPCONNECTSSLC:
        case CMD_FTPCONNECTSSLI: {
            std::string host, user, password, account;
            int64_t port = 0;
            if (!a.secret(host) || !a.number(port) || !a.secret(user) || !a.secret(password) ||
                !a.optional_secret(account))
                return bad();
            echo();
            return started(rt, st,
                           op_connect(ctx, 100 + (st.id - CMD_FTPCONNECT), host, port, user, password, account));
        }
        case CMD_FTPDISCONNECT: echo(); return started(rt, st, op_disconnect(ctx));
        case CMD_FTPSETPATH:
        case CMD_FTPMAKEFOLDER: {
            int side = pick_local_remote(a.take_kind());
            std::string path;
            if (!a.text(path)) return bad();
            echo();
            if (side < 0) return fail_with(rt, st, 23);
            if (st.id == CMD_FTPSETPATH)
                return started(rt, st, side ? op_set_local_path(ctx, path) : op_set_remote_path(ctx, path));
            return started(rt, st, side ? op_make_local_folder(ctx, path) : op_make_remote_folder(ctx, path));
        }
        case CMD_FTPDOWNLOAD:
        case CMD_FTPUPLOAD:
        case CMD_FTPDOWNLOADV:
        case CMD_FTPUPLOADV: {
            bool verified = st.id == CMD_FTPDOWNLOADV || st.id == CMD_FTPUPLOADV;
            int hash = verified ? a.choose(HASH_KINDS, 49) : 1;
            int kind = a.ok() ? a.choose(FILE_FOLDER, 30) : -1;
            std::string first, second;
            if (!a.ok() || !a.text(first) || !a.optional_text(second)) return bad();
            echo();
            bool folder = kind == 1;
            if (st.id == CMD_FTPDOWNLOAD) return started(rt, st, op_download_plain(ctx, folder, first, second));
            if (st.id == CMD_FTPUPLOAD) return started(rt, st, op_upload_plain(ctx, folder, first, second));
            if (st.id == CMD_FTPDOWNLOADV)
                return started(rt, st, op_download_verified(ctx, hash, folder, first, second));
            return started(rt, st, op_upload_verified(ctx, hash, folder, first, second));
        }
        case CMD_FTPDELETE: {
            int side = a.choose(LOCAL_REMOTE, 23);
            int kind = a.ok() ? a.choose(FILE_FOLDER, 30) : -1;
            std::string name;
            if (!a.ok() || !a.text(name)) return bad();
            echo();
            return started(rt, st,
                           side ? op_delete_local(ctx, kind == 1, name) : op_delete_remote(ctx, kind == 1, name));
        }
        case CMD_FTPRENAME: {
            int side = pick_local_remote(a.take_kind());
            std::string from, to;
            if (!a.text(from) || !a.text(to)) return bad();
            echo();
            if (side < 0) return fail_with(rt, st, 23);
            return started(rt, st, side ? op_rename_local(ctx, from, to) : op_rename_remote(ctx, from, to));
        }
        case CMD_FTPMOVELOCAL:
        case CMD_FTPCOPYLOCAL: {
            std::string from, to;
            if (!a.text(from) || !a.optional_text(to)) return bad();
            echo();
            return started(rt, st,
                           st.id == CMD_FTPMOVELOCAL ? op_move_local(ctx, from, to) : op_copy_local(ctx, from, to));
        }
        case CMD_FTPCUSTOMCMD: {
            std::string text;
            if (!a.text(text)) return bad();
            echo();
            return started(rt, st, op_custom_command(ctx, text));
        }
        case CMD_FTPMODTIME:
        case CMD_FTPSIZE: {
            ScriptStringVar* v = a.var();
            std::string name;
            if (!v || !a.text(name)) return bad();
            echo();
            v->is_protected = false;
            return started(
                rt, st,
                st.id == CMD_FTPMODTIME ? op_get_modtime(ctx, &v->value, name) : op_get_size(ctx, &v->value, name));
        }
        case CMD_FTPGETLIST: {
            int side = pick_local_remote(a.take_kind());
            ScriptUserList* l = a.list();
            int64_t depth = 1;
            if (!l) return bad();
            list_free_items(l->items);
            if (a.more() && !a.number(depth)) return bad();
            echo();
            list_free_items(l->items);
            if (side < 0) return fail_with(rt, st, 23);
            return started(rt, st,
                           side ? op_get_local_list(ctx, l->items, depth) : op_get_remote_list(ctx, &l->items, depth));
        }
        case CMD_FTPLOADLIST:
        case CMD_FTPSAVELIST: {
            ScriptUserList* l = a.list();
            std::string file;
            if (!l || !a.text(file)) return bad();
            echo();
            return started(
                rt, st,
                st.id == CMD_FTPLOADLIST ? op_load_list(ctx, l->items, file) : op_save_list(ctx, l->items, file));
        }
        case CMD_FTPREGEXMATCH:
        case CMD_FTPGLOBMATCH:
        case CMD_FTPWILDCARDMATCH: {
            std::string subject, pattern, options;
            if (!a.text(subject) || !a.text(pattern) || !a.optional_text(options)) return bad();
            echo();
            return started(rt, st,
                           st.id == CMD_FTPREGEXMATCH ? op_regex_match(ctx, subject, pattern, options)
                                                      : op_wildcard_match(ctx, subject, pattern, options));
        }
        case CMD_ENABLEPASV: echo(); return started(rt, st, op_enable_pasv(ctx));
        case CMD_DISABLEPASV: echo(); return started(rt, st, op_disable_pasv(ctx));
        case CMD_SETNLST: echo(); return started(rt, st, op_set_nlst(ctx));
        case CMD_UNSETNLST: echo(); return started(rt, st, op_unset_nlst(ctx));
        case CMD_DISABLESIZECHECK: echo(); return started(rt, st, op_disable_size_check(ctx));
        case CMD_PKEYLOAD: {
            std::string key, passphrase;
            if (!a.secret(key) || !a.optional_secret(passphrase)) return bad();
            echo();
            return started(rt, st, op_load_private_key(ctx, key, passphrase));
        }
        case CMD_CERTLOAD: {
            std::string cert, key, passphrase;
            if (!a.secret(cert) || !a.secret(key) || !a.optional_secret(passphrase)) return bad();
            echo();
            return started(rt, st, op_load_certificate(ctx, cert, key, passphrase));
        }
        case CMD_PROXYHTTP: {
            std::string host, user, password;
            int64_t port = 0;
            if (!a.text(host) || !a.number(port) || !a.optional_secret(user) || !a.optional_secret(password))
                return bad();
            echo();
            return started(rt, st, op_set_http_proxy(ctx, host, port, user, password));
        }
        case CMD_SETTRANSFERTYPE: {
            int type = a.choose({{KW_ASCII, 101}, {KW_BINARY, 102}, {KW_AUTO, 103}}, 31);
            if (!a.ok()) return bad();
            echo();
            return started(rt, st, op_set_transfer_type(ctx, type));
        }
        case CMD_SETTIMESKEW:
        case CMD_SETERRORLIMIT: {
            int64_t n = 0;
            if (!a.number(n)) return bad();
            echo();
            return started(rt, st, st.id == CMD_SETTIMESKEW ? op_set_time_skew(ctx, n) : op_set_error_limit(ctx, n));
        }
        case CMD_SETDUPERULES: {
            int method = a.choose({{KW_BYSIZE, DUPE_COMPARE_SIZE}, {KW_BYDATE, DUPE_COMPARE_DATE}}, 32);
            int act[3] = {};
            for (int& x : act)
                if (a.ok()) x = a.choose(DUPE_ACTIONS, 35);
            std::string extension;
            if (!a.ok() || !a.optional_text(extension)) return bad();
            echo();
            return started(rt, st, op_set_dupe_rules(ctx, method, act[0], act[1], act[2], extension));
        }
        case CMD_LISTAPPEND: {
            ScriptUserList* target = a.list();
            if (!target) return bad();
            const ScriptArg* src = rt_arg_at(a.position(), st.args);
            ScriptUserList* source = nullptr;
            const ListItem* item = nullptr;
            if (src && src->kind == TOK_LIST) {
                source = a.list();
            } else if (src && src->kind == TOK_ITEM) {
                a.take_kind();
                ScriptBinding* b = rt_binding_of(rt, src->symbol);
                if (!b) return fail_with(rt, st, 16);
                item = rt_bound_item(*b);
                if (!item) return fail_with(rt, st, 17);
            } else {
                return fail_with(rt, st, 24);
            }
            std::string filter;
            if (!a.optional_text(filter)) return bad();
            echo();
            return started(rt, st,
                           source ? op_list_append_list(ctx, target->items, source->items, filter)
                                  : op_list_append_item(ctx, target->items, *item, filter));
        }
        case CMD_LISTSORT: {
            int key = a.choose({{KW_BYNAME, 1}, {KW_BYSIZE, 2}, {KW_BYDATE, 3}}, 33);
            int order = a.ok() ? a.choose({{KW_ASCENDING, 1}, {KW_DESCENDING, 2}}, 34) : -1;
            ScriptUserList* l = a.ok() ? a.list() : nullptr;
            if (!l) return bad();
            echo();
            return started(rt, st, op_list_sort(ctx, key, order, l->items));
        }
        case CMD_LISTCOMPARE: {
            int mode = a.choose({{KW_BYSIZE, 1}, {KW_BYDATE, 0}}, 32);
            ScriptUserList* l[6] = {};
            for (auto& slot : l)
                if (a.ok()) slot = a.list();
            if (!a.ok()) return bad();
            for (int i = 2; i < 6; ++i) list_free_items(l[i]->items);
            echo();
            return started(rt, st,
                           op_list_compare(ctx, mode, l[0]->items, l[1]->items, l[2]->items, l[3]->items, l[4]->items,
                                           l[5]->items));
        }
        case CMD_GETTIMESTAMP: {
            ScriptStringVar* v = a.var();
            int direction = TIME_INCR, unit = TIME_UNIT_SECOND;
            int64_t count = 0;
            if (v && a.more()) {
                direction = a.choose({{KW_INCR, TIME_INCR}, {KW_DECR, TIME_DECR}}, 40);
                if (a.ok())
                    unit = a.choose({{KW_SECOND, TIME_UNIT_SECOND},
                                     {KW_MINUTE, TIME_UNIT_MINUTE},
                                     {KW_HOUR, TIME_UNIT_HOUR},
                                     {KW_DAY, TIME_UNIT_DAY},
                                     {KW_WEEK, TIME_UNIT_WEEK},
                                     {KW_MONTH, TIME_UNIT_MONTH},
                                     {KW_YEAR, TIME_UNIT_YEAR}},
                                    41);
                if (a.ok()) a.number(count);
            }
            if (!v || !a.ok()) return bad();
            echo();
            v->is_protected = false;
            return started(rt, st, op_get_timestamp(ctx, v->value, count, direction, unit));
        }
        case CMD_FORMATFILENAME:
        case CMD_FORMATTIMESTAMP: {
            ScriptStringVar* v = a.var();
            std::string t[3];
            for (auto& x : t)
                if (a.ok() && !a.optional_text(x)) break;
            if (!v || !a.ok()) return bad();
            echo();
            v->is_protected = false;
            if (st.id == CMD_FORMATFILENAME)
                return started(rt, st, op_format_filename(ctx, v->value, t[0], t[1], t[2]));
            return started(rt, st, op_format_timestamp(ctx, v->value, t[0], t[1]));
        }
        case CMD_GETENVVAR: {
            ScriptStringVar* v = a.var();
            std::string name;
            if (!v || !a.text(name)) return bad();
            echo();
            v->is_protected = false;
            return started(rt, st, op_get_env_var(ctx, v->value, name));
        }
        case CMD_GETCOMPNAME:
        case CMD_GETUSERNAME: {
            ScriptStringVar* v = a.var();
            if (!v) return bad();
            echo();
            v->is_protected = false;
            return started(
                rt, st,
                st.id == CMD_GETCOMPNAME ? op_get_computer_name(ctx, v->value) : op_get_user_name(ctx, v->value));
        }
        case CMD_REGEXREPLACE: {
            ScriptStringVar* v = a.var();
            std::string t[3];
            for (auto& x : t)
                if (a.ok() && !a.optional_text(x)) break;
            if (!v || !a.ok()) return bad();
            echo();
            v->is_protected = false;
            return started(rt, st, op_regex_replace(ctx, v->value, t[0], t[1], t[2]));
        }
        case CMD_READWINREGISTRY: {
            std::string root, key, name;
            ScriptStringVar* v = nullptr;
            if (a.text(root) && a.text(key) && a.text(name)) v = a.var();
            if (!v) return bad();
            echo();
            v->is_protected = false;
            return started(rt, st, op_read_registry(ctx, v->value, root, key, name));
        }
        case CMD_WAITSECS: {
            int64_t seconds = 0;
            if (!a.number(seconds)) return bad();
            echo();
            return started(rt, st, op_wait_seconds(ctx, seconds));
        }
        case CMD_SETSOURCE:
        case CMD_SETDESTINATION: echo(); return set_side(rt, st, ctx, st.id == CMD_SETSOURCE);
        case CMD_SYNCRUN:
        case CMD_BACKUPRUN:
        case CMD_SYNCRUNV:
        case CMD_BACKUPRUNV:
        case CMD_COMPARERUN: {
            bool verified = st.id == CMD_SYNCRUNV || st.id == CMD_BACKUPRUNV;
            int hash = verified ? a.choose(HASH_KINDS, 49) : 1;
            if (!a.ok()) return bad();
            int mode = compare_mode(a.take_kind());
            if (mode < 0) return fail_with(rt, st, 48);
            ScriptUserList* l[4] = {};
            if (st.id == CMD_COMPARERUN) {
                for (auto& slot : l) {
                    if (a.kind() != TOK_LIST) return fail_with(rt, st, 50);
                    slot = a.list();
                }
            }
            if (int err = prepare_run(rt, ctx, st.id == CMD_SYNCRUN || st.id == CMD_SYNCRUNV ? 1 : 0))
                return fail_with(rt, st, err);
            eng_sync_options(ctx).compare_mode = mode;
            echo();
            if (st.id == CMD_COMPARERUN) {
                for (auto* x : l) list_free_items(x->items);
                return started(rt, st, op_compare_run(ctx, &l[0]->items, &l[1]->items, &l[2]->items, &l[3]->items));
            }
            return started(rt, st, verified ? op_sync_run_verified(ctx, hash) : op_sync_run_plain(ctx));
        }
        default: return not_available(rt, st);
    }
}

}  // namespace

void rt_echo_command(const ScriptRuntime& rt, const ScriptStatement& st) {
    // The command and its parameters are shown in a field of 390 characters.
    constexpr size_t ECHO_FIELD = 390;
    std::string line(script_word_of(st.id));
    if (!st.args.empty()) line += ". Parameter(s):";
    int hidden = secret_position(st.id);
    int value = -1;
    bool after_dot = false;
    for (const ScriptArg& a : st.args) {
        if (a.kind == TOK_DOT) {
            line += ".";
            after_dot = true;
            continue;
        }
        std::string text = a.symbol ? a.symbol->text : std::string(script_keyword_word(a.kind));
        if (after_dot) {
            line += text;
            after_dot = false;
            continue;
        }
        ++value;
        line += "  ";
        line += value == hidden ? "(not displayed)" : text;
    }
    if (line.size() > ECHO_FIELD) {
        size_t cut = ECHO_FIELD;
        // Never half a UTF-8 character.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        line.resize(cut);
    }
    rt_log_line(rt, LOG_CAT_INFO, "Script Engine: Line " + std::to_string(st.line) + ": Executing " + line);
}

void script_dispatch(ScriptRuntime& rt, const ScriptStatement& st) {
    switch (st.id) {
        case CMD_MAILATTACH:
        case CMD_SYNCALLRUN:
        case CMD_RESCHEDSCRIPT:
        case CMD_FTPGETINFO: finish(rt, 1); return;
        default: break;
    }
    if (st.id < CMD_FIRST || st.id > CMD_LAST) return finish(rt, 1);
    if (run_local(rt, st)) return;
    if (!rt.engine.context) {
        rt_echo_command(rt, st);
        log_error(rt, st,
                  "Command " + std::string(script_word_of(st.id)) + " needs a transfer engine, and this run has none");
        return finish(rt, 1);
    }
    run_engine(rt, st, *rt.engine.context);
}

}  // namespace script
