// The mail handlers of the operation layer, driven through an engine context the way a script run drives them:
// completions of the transfer client (mailcreate, mailaddline, mailaddfile) and of the mail client (the sends) are
// drained from their two socket managers on the test thread.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "engine/client/transfer_client.h"
#include "engine/mail/mail_client.h"
#include "engine/net/socket_manager.h"
#include "engine/ops/op_mail_handlers.h"
#include "tests/engine/mail/mail_fixture.h"
#include "tests/engine/ops/engine_host.h"

namespace {

using namespace engine;

using Host = enginetest::EngineHost;

TEST(MailHandlers, BuildAndSendOverStartTls) {
    peers::SmtpOptions options;
    options.tls = peers::SmtpTls::StartTls;
    options.auth = "login-plain";
    auto server = peers::start_aiosmtpd(options);
    ASSERT_TRUE(server->ok()) << server->error();
    Host host;
    ASSERT_NE(host.ctx.mail, nullptr);
    testsupport::write_file(host.files / "report.csv", "a;b\n1;2\n");

    EXPECT_EQ(
        host.run([&] { return op_mail_create(host.ctx, "Job Runner", "jobs@example.org", "Done", "First line"); }), 0);
    EXPECT_EQ(host.run([&] { return op_mail_add_line(host.ctx, ""); }), 0);
    EXPECT_EQ(host.run([&] { return op_mail_add_line(host.ctx, "Second line"); }), 0);
    // A relative name is taken from the current local folder, and stored absolute.
    EXPECT_EQ(host.run([&] { return op_mail_add_file(host.ctx, "report.csv"); }), 0);
    EXPECT_EQ(host.run([&] { return op_mail_add_file(host.ctx, "missing.csv"); }), 1);
    EXPECT_TRUE(host.log.has(LOG_ERROR, "Could not attach file to email message.")) << host.log.all();
    EXPECT_TRUE(host.log.has(LOG_INFO, "Successfully created new email message."));
    EXPECT_TRUE(host.log.has(LOG_INFO, "Successfully added line to email message."));
    EXPECT_TRUE(host.log.has(LOG_INFO, "Successfully attached file to email message."));
    EXPECT_EQ(host.ctx.mail->message.attachments, std::vector<std::string>{host.files / "report.csv"});

    auto send = [&] {
        return op_mail_send(host.ctx, MAIL_SEND_STARTTLS, "127.0.0.1", server->port(), "Ops Team", "ops@example.org",
                            server->user(), server->password());
    };
    ASSERT_EQ(host.run(send), 0) << host.log.all() << server->logs();
    // The message stays: a second send sends it again.
    ASSERT_EQ(host.run(send), 0) << host.log.all();
    EXPECT_EQ(host.ctx.last_status, 0);

    auto mails = server->mails();
    ASSERT_EQ(mails.size(), 2u);
    for (const auto& m : mails) {
        EXPECT_TRUE(m.tls);
        EXPECT_EQ(m.auth_user, server->user());
        auto found = mailtest::inspect_mail(m.file);
        EXPECT_EQ(found["from.name"], "Job Runner");
        EXPECT_EQ(found["to.addr"], "ops@example.org");
        EXPECT_EQ(found["body"], "First line\n\nSecond line\n");
        EXPECT_EQ(found["part.1.name"], "report.csv");
        EXPECT_EQ(found["part.1.sha256"], mailtest::sha256_hex("a;b\n1;2\n"));
    }
    EXPECT_EQ(host.log.all().find(server->password()), std::string::npos);
}

TEST(MailHandlers, FailedSendAndBusyClient) {
    Host host;
    ASSERT_EQ(host.run([&] { return op_mail_create(host.ctx, "", "jobs@example.org", "Subject\r\nBcc: x@y", ""); }), 0);
    // The unsafe subject fails the send at once, through the usual completion.
    EXPECT_EQ(host.run([&] {
        return op_mail_send(host.ctx, MAIL_SEND_PLAIN, "127.0.0.1", 25, "", "ops@example.org", "", "");
    }),
              1);
    EXPECT_EQ(host.ctx.last_status, 1);

    // While a send is pending no handler may change the message.
    host.ctx.mail->completion = [](int, void*, StepResult) { return 0; };
    EXPECT_EQ(op_mail_add_line(host.ctx, "x"), 1);
    EXPECT_EQ(op_mail_create(host.ctx, "", "a@b", "s", ""), 1);
    EXPECT_EQ(op_mail_send(host.ctx, MAIL_SEND_PLAIN, "127.0.0.1", 25, "", "ops@example.org", "", ""), 1);
    host.ctx.mail->completion = nullptr;
}

}  // namespace
