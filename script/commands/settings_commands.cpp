// Connection and transfer settings: passive mode, name lists, transfer type, time skew, error limit,
// duplicate-file rules, keys, certificates and the HTTP proxy. Each starts its settings handler, which
// completes with status 0.
#include <cstdint>
#include <string>

#include "base/records.h"
#include "engine/ops/op_handlers.h"
#include "script/commands/command_call.h"
#include "script/commands/command_families.h"
#include "script/keywords.h"

namespace script {

namespace {

// A switch without arguments.
template <int (*Handler)(engine::EngineContext&)>
void switch_setting(CommandCall& c) {
    c.echo();
    // The handler is a template argument, so each switch becomes its own function with the plain
    // CommandHandler signature that a row can point to.
    c.started(Handler(c.engine()));
}

void load_private_key(CommandCall& c) {
    std::string key, passphrase;
    // The key is read with secret as well, so a protected string variable works for either value.
    // Without a second argument the passphrase stays empty.
    if (!c.secret(key) || !c.optional_secret(passphrase)) return c.fail_args();
    c.echo();
    c.started(engine::op_load_private_key(c.engine(), key, passphrase));
}

void load_certificate(CommandCall& c) {
    std::string cert, key, passphrase;
    // Values are positional: certificate, key, then the passphrase, which stays empty when only
    // two are given. The || chain stops at the first failure, whose error code fail_args reports.
    if (!c.secret(cert) || !c.secret(key) || !c.optional_secret(passphrase)) return c.fail_args();
    c.echo();
    c.started(engine::op_load_certificate(c.engine(), cert, key, passphrase));
}

void http_proxy(CommandCall& c) {
    std::string host, user, password;
    int64_t port = 0;
    // Host and port are required. A third value is always taken as the user, so a password can
    // only be given as the fourth, after a user.
    if (!c.text(host) || !c.number(port) || !c.optional_secret(user) || !c.optional_secret(password))
        return c.fail_args();
    c.echo();
    c.started(engine::op_set_http_proxy(c.engine(), host, port, user, password));
}

void transfer_type(CommandCall& c) {
    int type = c.choose({{KW_ASCII, engine::TRANSFER_TYPE_ASCII},
                         {KW_BINARY, engine::TRANSFER_TYPE_BINARY},
                         {KW_AUTO, engine::TRANSFER_TYPE_AUTO}},
                        31);
    // For any other word choose returns -1 and records error 31; this check keeps that -1 from
    // reaching the handler.
    if (!c.ok()) return c.fail_args();
    c.echo();
    c.started(engine::op_set_transfer_type(c.engine(), type));
}

// settimeskew and seterrorlimit: 0 keeps the value the client has.
template <int (*Handler)(engine::EngineContext&, int64_t)>
void number_setting(CommandCall& c) {
    // The value is passed on in full 64-bit width and without a range check here, so limits are up
    // to the handler.
    int64_t n = 0;
    if (!c.number(n)) return c.fail_args();
    c.echo();
    c.started(Handler(c.engine(), n));
}

void dupe_rules(CommandCall& c) {
    // One table serves all three action arguments. It is static, so the span that choose receives
    // refers to storage that outlives the call.
    static constexpr KeywordChoice ACTIONS[] = {{KW_SKIP, engine::DUPE_SKIP},
                                                {KW_OVERWRITE, engine::DUPE_OVERWRITE},
                                                {KW_RESUME, engine::DUPE_RESUME},
                                                {KW_RENAME, engine::DUPE_RENAME}};
    int method = c.choose({{KW_BYSIZE, engine::DUPE_COMPARE_SIZE}, {KW_BYDATE, engine::DUPE_COMPARE_DATE}}, 32);
    int act[3] = {};
    // Stops reading at the first bad word, leaving the other entries at 0; the c.ok() test below
    // returns before those are used. For "bysize skip overwrite resume", act becomes DUPE_SKIP,
    // DUPE_OVERWRITE, DUPE_RESUME, in the order written.
    for (int& x : act)
        if (c.ok()) x = c.choose(ACTIONS, 35);
    // Stays empty when the statement has only the four required words.
    std::string extension;
    if (!c.ok() || !c.optional_text(extension)) return c.fail_args();
    c.echo();
    c.started(engine::op_set_dupe_rules(c.engine(), method, act[0], act[1], act[2], extension));
}

// The secret positions count from 0 and must follow the reading order of the handlers: 1 is the
// passphrase of load_private_key, 2 that of load_certificate, 3 the password of http_proxy. Adding
// or moving an argument means changing them too, or the echo would hide the wrong value. No row
// here names a result variable.
constexpr CommandRow ROWS[] = {
    {.id = CMD_ENABLEPASV, .counts = args_exactly({0}), .run = switch_setting<engine::op_enable_pasv>},
    {.id = CMD_DISABLEPASV, .counts = args_exactly({0}), .run = switch_setting<engine::op_disable_pasv>},
    {.id = CMD_SETNLST, .counts = args_exactly({0}), .run = switch_setting<engine::op_set_nlst>},
    {.id = CMD_UNSETNLST, .counts = args_exactly({0}), .run = switch_setting<engine::op_unset_nlst>},
    {.id = CMD_DISABLESIZECHECK, .counts = args_exactly({0}), .run = switch_setting<engine::op_disable_size_check>},
    {.id = CMD_PKEYLOAD, .counts = args_exactly({1, 2}), .run = load_private_key, .secret = 1},
    {.id = CMD_CERTLOAD, .counts = args_exactly({2, 3}), .run = load_certificate, .secret = 2},
    {.id = CMD_PROXYHTTP, .counts = args_exactly({2, 3, 4}), .run = http_proxy, .secret = 3},
    {.id = CMD_SETTRANSFERTYPE, .counts = args_exactly({1}), .run = transfer_type},
    {.id = CMD_SETTIMESKEW, .counts = args_exactly({1, 2}), .run = number_setting<engine::op_set_time_skew>},
    {.id = CMD_SETERRORLIMIT, .counts = args_exactly({1}), .run = number_setting<engine::op_set_error_limit>},
    {.id = CMD_SETDUPERULES, .counts = args_exactly({4, 5}), .run = dupe_rules},
};

}  // namespace

const CommandFamily SETTINGS_COMMANDS{"settings", ROWS};

}  // namespace script
