// Mail commands against a real mail server (aiosmtpd on loopback): a message built by a script goes out
// plain, over STARTTLS and over implicit TLS, with and without a login; a refused login fails the send
// and runs the error handler. The password never reaches the log.
#include <stdlib.h>

#include "peers/smtp_server.h"
#include "tests/engine/mail/mail_fixture.h"
#include "tests/script/engine_run.h"

namespace scripttest {
namespace {

// Sends script-built messages to an aiosmtpd server started by each test, then compares three
// views of the result: the engine's log, the mail result value and the mails the server stored.
// The parameterised test builds its mailsend line from a SendCase, leaving out the login arguments
// when the server offers no AUTH. A separate test gives a wrong password and expects the handler
// to run and no mail to arrive. The server has to be up before the script is put together, since
// the script needs its port and user.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct SendCase {
    std::string name;
    peers::SmtpTls tls;
    std::string auth;     // the server's AUTH offer ("none": no login)
    std::string command;  // mailsend, mailsendtls or mailsendssl
};

class MailSend : public testing::TestWithParam<SendCase> {};

// One mailcreate is followed by two sends, so the message, with its lines and attachment, has to
// survive the first send unchanged.
TEST_P(MailSend, AScriptBuildsAndSendsAMessageTwice) {
    const SendCase& c = GetParam();
    peers::SmtpOptions options;
    options.tls = c.tls;
    options.auth = c.auth;
    auto server = peers::start_aiosmtpd(options);
    ASSERT_TRUE(server->ok()) << server->error();
    testsupport::TempDir dir;
    testsupport::write_file(dir / "report.csv", "a;b\n1;2\n");
    // The password reaches the script through the environment, so the script text holds only the
    // variable's name. It must be set before the run, because getenvvar reads it on the first
    // line.
    setenv("TARVO_TEST_MAIL_PASSWORD", server->password().c_str(), 1);
    const bool login = c.auth != "none";
    const std::string send = c.command + " \"127.0.0.1\", " + std::to_string(server->port()) +
                             ", \"Ops Team\", \"ops@example.org\"" +
                             (login ? ", \"" + server->user() + "\", ~password" : std::string()) + ";\n";

    EngineRun run(dir.path());
    ASSERT_TRUE(
        run.run("getenvvar ~password, \"TARVO_TEST_MAIL_PASSWORD\";\n"
                "mailcreate \"Job Runner\", \"jobs@example.org\", \"Nightly report\", \"First line\";\n"
                "mailaddline \"\";\n"
                "mailaddline \"Second line\";\n"
                "mailaddfile \"report.csv\";\n" +
                send + send))
        << run.all();
    const std::string log = run.all();
    EXPECT_EQ(run.rt.error_count, 0) << log << server->logs();
    EXPECT_EQ(run.result(script::KW_MAILRESULT), 0);
    EXPECT_TRUE(run.logged("Successfully attached file to email message.")) << log;
    EXPECT_FALSE(contains(log, server->password())) << log;

    auto mails = server->mails();
    // This has to stop the test on a wrong count: with no mails the loop below would check nothing
    // and pass.
    ASSERT_EQ(mails.size(), 2u) << server->logs();
    for (const peers::SmtpMail& m : mails) {
        EXPECT_EQ(m.tls, c.tls != peers::SmtpTls::None);
        // The server's record holds "-" when nobody logged in, which is expected for the plain
        // case.
        EXPECT_EQ(m.auth_user, login ? server->user() : "-");
        EXPECT_EQ(m.mail_from, "jobs@example.org");
        EXPECT_EQ(m.rcpt_to, std::vector<std::string>{"ops@example.org"});
        auto found = mailtest::inspect_mail(m.file);
        EXPECT_EQ(found["from.name"], "Job Runner");
        EXPECT_EQ(found["to.name"], "Ops Team");
        EXPECT_EQ(found["subject"], "Nightly report");
        // Each piece of text ends with a line break, so the empty mailaddline gives the blank line
        // between the other two.
        EXPECT_EQ(found["body"], "First line\n\nSecond line\n");
        EXPECT_EQ(found["part.1.name"], "report.csv");
        EXPECT_EQ(found["part.1.sha256"], mailtest::sha256_hex("a;b\n1;2\n"));
    }
}

// Each row pairs a server mode with the command that speaks it; the two rows with a login also
// differ in the AUTH offer.
const SendCase SENDS[] = {
    {"Plain", peers::SmtpTls::None, "none", "mailsend"},
    {"StartTlsWithLogin", peers::SmtpTls::StartTls, "login-plain", "mailsendtls"},
    {"ImplicitTlsWithLogin", peers::SmtpTls::Implicit, "plain", "mailsendssl"},
};

std::string send_name(const testing::TestParamInfo<SendCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Mail, MailSend, testing::ValuesIn(SENDS), send_name);

TEST(MailSendRefused, AWrongPasswordFailsTheSendAndRunsTheHandler) {
    peers::SmtpOptions options;
    options.tls = peers::SmtpTls::StartTls;
    options.auth = "login";
    auto server = peers::start_aiosmtpd(options);
    ASSERT_TRUE(server->ok()) << server->error();
    testsupport::TempDir dir;
    EngineRun run(dir.path());
    ASSERT_TRUE(
        run.run("onerror begin\n  print \"handled: \", ~ERRORMESSAGE;\nend\n"
                "mailcreate \"\", \"jobs@example.org\", \"Subject\", \"Body\";\n"
                "mailsendtls \"127.0.0.1\", " +
                std::to_string(server->port()) + ", \"\", \"ops@example.org\", \"" + server->user() +
                "\", \"not-the-password\";\n"))
        << run.all();
    const std::string log = run.all();
    EXPECT_TRUE(run.logged("handled: Command mailsendtls failed with error code 1")) << log;
    EXPECT_EQ(run.result(script::KW_MAILRESULT), 1);
    EXPECT_EQ(run.rt.error_count, 1);
    // A refused login must end the send, not lead to a delivery without a login.
    EXPECT_TRUE(server->mails().empty());
    // Here the password is a literal in the script, so an echo of the source text would reveal it.
    EXPECT_FALSE(contains(log, "not-the-password")) << log;
}

}  // namespace
}  // namespace scripttest
