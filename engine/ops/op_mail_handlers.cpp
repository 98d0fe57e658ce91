#include "engine/ops/op_mail_handlers.h"

#include <limits>

#include "base/file_object.h"
#include "engine/client/transfer_client.h"
#include "engine/mail/mail_client.h"

namespace engine {

namespace {

// 0 when both clients can take the command; 1 (busy) when one of them has an operation pending. A context
// without a mail client fails the command with a line saying so (-1: the failure is posted).
int ready(EngineContext& ctx, int op_code) {
    if (!ctx.client || client_busy(ctx.client)) return 1;
    if (!ctx.mail) {
        eng_log(ctx, LOG_ERROR, "ERROR: Mail is not available: the mail client could not be created");
        return eng_post(ctx, op_code, 1) == 0 ? -1 : 1;
    }
    return mail_client_busy(ctx.mail) ? 1 : 0;
}

}  // namespace

int op_mail_create(EngineContext& ctx, const std::string& sender_name, const std::string& sender_address,
                   const std::string& subject, const std::string& first_text) {
    if (int r = ready(ctx, OP_MAIL_CREATE); r != 0) return r < 0 ? 0 : r;
    mail_begin_message(ctx.mail, sender_name, sender_address, subject);
    if (!first_text.empty()) mail_add_text(ctx.mail, first_text);
    eng_log(ctx, LOG_INFO, "Successfully created new email message.");
    return eng_post(ctx, OP_MAIL_CREATE, 0);
}

int op_mail_add_line(EngineContext& ctx, const std::string& text) {
    if (int r = ready(ctx, OP_MAIL_ADD_LINE); r != 0) return r < 0 ? 0 : r;
    mail_add_text(ctx.mail, text);
    eng_log(ctx, LOG_INFO, "Successfully added line to email message.");
    return eng_post(ctx, OP_MAIL_ADD_LINE, 0);
}

int op_mail_add_file(EngineContext& ctx, const std::string& file) {
    if (int r = ready(ctx, OP_MAIL_ADD_FILE); r != 0) return r < 0 ? 0 : r;
    // Stored absolute: the send reads it later, whatever the current folder is then.
    std::string path = file;
    bool readable = false;
    if (eng_local_path(ctx, path)) {
        FileObject probe;
        file_init(probe, path);
        readable = file_open(probe, FILE_MODE_READ) == 0;
        file_close(probe);
    }
    if (!readable) {
        eng_log(ctx, LOG_ERROR, "Could not attach file to email message.");
        return eng_post(ctx, OP_MAIL_ADD_FILE, 1);
    }
    mail_add_attachment(ctx.mail, path);
    eng_log(ctx, LOG_INFO, "Successfully attached file to email message.");
    return eng_post(ctx, OP_MAIL_ADD_FILE, 0);
}

int op_mail_send(EngineContext& ctx, int type, const std::string& server, int64_t port,
                 const std::string& recipient_name, const std::string& recipient_address, const std::string& user,
                 const std::string& password) {
    if (int r = ready(ctx, OP_MAIL_SEND); r != 0) return r < 0 ? 0 : r;
    MailMessage& m = ctx.mail->message;
    m.implicit_tls = type == MAIL_SEND_IMPLICIT_TLS ? 1 : 0;
    m.starttls = type == MAIL_SEND_STARTTLS ? 1 : 0;
    // A port no int holds is refused by the send as any other invalid port.
    int port_number = port < 0 || port > std::numeric_limits<int>::max() ? -1 : static_cast<int>(port);
    return mail_send(ctx.mail, server, password, user, op_on_complete, OP_MAIL_SEND, &ctx, port_number, recipient_name,
                     recipient_address);
}

}  // namespace engine
