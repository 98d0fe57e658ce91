// Mail: building a message and sending it over SMTP (plain, implicit TLS, STARTTLS). The message lives in the
// engine context's mail client from one mailcreate to the next; a send leaves it as it is. mailget contacts no
// server and always fails; mailattach is never carried out.
#include <cstdint>
#include <string>

#include "engine/ops/op_mail_handlers.h"
#include "script/commands/command_call.h"
#include "script/commands/command_families.h"
#include "script/keywords.h"

namespace script {

namespace {

// mailget server, port, user, password, ~a, ~b, ~c: evaluated and echoed, then status 1.
void mail_get(CommandCall& c) {
    std::string server, user, password;
    int64_t port = 0;
    ScriptStringVar* v[3] = {};
    if (c.text(server) && c.number(port) && c.text(user) && c.secret(password))
        for (auto& slot : v) slot = c.var();
    // Fewer than seven values: the variables that receive the results are missing.
    if (c.error() == 6) return c.fail(37);
    if (!c.ok()) return c.fail_args();
    c.echo();
    c.finish(1);
}

// mailcreate sender name, sender address, subject, first body text.
void mail_create(CommandCall& c) {
    std::string sender_name, sender_address, subject, first_text;
    if (!c.text(sender_name) || !c.text(sender_address) || !c.text(subject) || !c.text(first_text))
        return c.fail_args();
    c.echo();
    c.started(engine::op_mail_create(c.engine(), sender_name, sender_address, subject, first_text));
}

// mailaddline text: its lines go to the end of the body.
void mail_add_line(CommandCall& c) {
    std::string text;
    if (!c.text(text)) return c.fail_args();
    c.echo();
    c.started(engine::op_mail_add_line(c.engine(), text));
}

// mailaddfile name: the file to attach, as the script wrote it.
void mail_add_file(CommandCall& c) {
    std::string file;
    if (!c.text(file)) return c.fail_args();
    c.echo();
    c.started(engine::op_mail_add_file(c.engine(), file));
}

// mailsend, mailsendssl, mailsendtls: server, port, recipient name, recipient address, [user, password].
void mail_send(CommandCall& c) {
    std::string server, recipient_name, recipient_address, user, password;
    int64_t port = 0;
    if (!c.text(server) || !c.number(port) || !c.text(recipient_name) || !c.text(recipient_address) ||
        !c.optional_secret(user) || !c.optional_secret(password))
        return c.fail_args();
    c.echo();
    const int kind = c.st.id == CMD_MAILSENDSSL   ? engine::MAIL_SEND_IMPLICIT_TLS
                     : c.st.id == CMD_MAILSENDTLS ? engine::MAIL_SEND_STARTTLS
                                                  : engine::MAIL_SEND_PLAIN;
    const int started =
        engine::op_mail_send(c.engine(), kind, server, port, recipient_name, recipient_address, user, password);
    wipe_secret(password);
    c.started(started);
}

constexpr CommandRow ROWS[] = {
    {.id = CMD_MAILCREATE, .counts = args_exactly({4}), .result = KW_MAILRESULT, .run = mail_create},
    {.id = CMD_MAILADDLINE, .counts = args_exactly({1, 3}), .result = KW_MAILRESULT, .run = mail_add_line},
    {.id = CMD_MAILADDFILE, .counts = args_exactly({1, 3}), .result = KW_MAILRESULT, .run = mail_add_file},
    {.id = CMD_MAILSEND, .counts = args_exactly({4, 6}), .result = KW_MAILRESULT, .run = mail_send, .secret = 5},
    {.id = CMD_MAILSENDSSL, .counts = args_exactly({4, 6}), .result = KW_MAILRESULT, .run = mail_send, .secret = 5},
    {.id = CMD_MAILSENDTLS, .counts = args_exactly({4, 6}), .result = KW_MAILRESULT, .run = mail_send, .secret = 5},
    {.id = CMD_MAILGET,
     .counts = args_at_least(1),
     .result = KW_MAILRESULT,
     .run = mail_get,
     .secret = 3,
     .needs_engine = false},
    // Accepted, never carried out: status 1 without an echo.
    {.id = CMD_MAILATTACH, .counts = args_at_least(0)},
};

}  // namespace

const CommandFamily MAIL_COMMANDS{"mail", ROWS};

}  // namespace script
