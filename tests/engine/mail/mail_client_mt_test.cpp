// The SMTP client against the scripted server: the replies and failures no real server gives on demand.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/event_machine.h"
#include "engine/client/line_reply.h"
#include "peers/scripted_server.h"
#include "tests/engine/mail/mail_fixture.h"

namespace {

using namespace mailtest;
using peers::Script;
using peers::ScriptedServer;
using Lines = std::vector<std::string>;

// Expected when the server closes in mid-reply, and required to be absent where the client itself
// ends the wait or refuses an overlong reply. The two kinds of failure must stay apart in the log.
const char* const DROPPED_TEXT = "Network Error - Connection to server was dropped";
// One text covers three table cases: EHLO refused, the keyword not listed, and STARTTLS listed but
// answered with 454.
const char* const NO_STARTTLS = "Mail Server does not support STARTTLS";
const std::string USER = "mailer";
// Each table case searches the whole log for this text, so it must not be a phrase the client
// could log for another reason.
const std::string PASSWORD = "pw with spaces";

// How the script goes on after the verdict: QUIT gets its 221, QUIT is read and left without a
// reply, or the script expects no QUIT at all.
enum class Quit { Answered, NeverAnswered, NotSent };

// The transaction of the one-line test mail, from MAIL FROM to the server's verdict on it and QUIT.
Script& transaction(Script& s, const std::string& verdict = "250 Queued\r\n", Quit quit = Quit::Answered) {
    // Header lines are matched by prefix only, because the Date and Message-ID values differ from
    // run to run. The full From, To and Subject lines are checked later, when the received lines
    // are compared with MAIL_LINES.
    s.expect("MAIL FROM:<sam@example.org>")
        .send("250 OK\r\n")
        .expect("RCPT TO:<rita@example.org>")
        .send("250 OK\r\n")
        .expect("DATA")
        .send("354 Go ahead\r\n")
        .expect_prefix("From: ")
        .expect_prefix("To: ")
        .expect_prefix("Subject: ")
        .expect_prefix("Date: ")
        .expect_prefix("Message-ID: ")
        .expect("")
        .expect("Hello")
        .expect(".")
        .send(verdict);
    // The script stops at the verdict here, and since the same Script is returned, a caller can
    // add its own ending, such as close().
    if (quit == Quit::NotSent) return s;
    s.expect("QUIT");
    return quit == Quit::Answered ? s.send("221 Bye\r\n") : s.stall();
}

// Mirrors the dialogue in transaction(), so the two must change together. The Date and Message-ID
// entries stop after the space, the form normalised() cuts received lines to. QUIT must stay last,
// because with_mail() drops the final entry to leave it out.
const Lines MAIL_LINES = {"MAIL FROM:<sam@example.org>",
                          "RCPT TO:<rita@example.org>",
                          "DATA",
                          "From: Sam Sender <sam@example.org>",
                          "To: Rita Recipient <rita@example.org>",
                          "Subject: Test",
                          "Date: ",
                          "Message-ID: ",
                          "",
                          "Hello",
                          ".",
                          "QUIT"};

// What the server receives: `head`, then the transaction, with or without the closing QUIT.
Lines with_mail(Lines head, bool quit = true) {
    // Without QUIT the end moves back by one, so 11 of the 12 entries are copied.
    head.insert(head.end(), MAIL_LINES.begin(), MAIL_LINES.end() - (quit ? 0 : 1));
    return head;
}

// The received lines with the Date and Message-ID values left out.
Lines normalised(Lines lines) {
    // "Date: Mon, ..." has its first space at index 5 and is cut to 6 characters, "Date: ". The
    // prefix test guarantees that a space is found. A line already cut stays as it is, so the
    // function can be applied to expected and received lines alike.
    for (std::string& line : lines)
        if (line.rfind("Date: ", 0) == 0 || line.rfind("Message-ID: ", 0) == 0) line.resize(line.find(' ') + 1);
    return lines;
}

// One dialogue with the server and what must come of it: the send's status, the exact lines the
// server received, and a line in the log.
struct MailCase {
    const char* name;
    std::function<void(Script&)> script;
    bool starttls;
    // Empty means that the client must not log in, whatever the server offers.
    std::string user;
    // 0 when the server accepted the mail, 1 when the send failed.
    int status;
    // Compared in full and in order, so a command sent too many fails the case just as a missing
    // one does.
    Lines commands;
    const char* logged;  // a line the log must hold, or null
};

TEST(MailClientScripted, RepliesTable) {
    const std::string user64 = b64_encode(USER), password64 = b64_encode(PASSWORD);
    // AUTH PLAIN carries three fields separated by NUL bytes, with the user name in the first two.
    // The separator has to be the character '\0': appending the string literal "\0" would add
    // nothing.
    const std::string plain64 = b64_encode(USER + '\0' + USER + '\0' + PASSWORD);
    const MailCase cases[] = {
        {"554 greeting",
         [](Script& s) { s.send("554 No service here\r\n"); },
         false,
         "",
         1,
         {},
         "ERROR: The mail server refused the connection"},
        {"EHLO refused: HELO, no authentication",
         [](Script& s) {
             // The 502 makes the client fall back to HELO. No login follows although a user is
             // set, and the mail still goes out with status 0.
             transaction(s.send("220 ready\r\n")
                             .expect("EHLO [127.0.0.1]")
                             .send("502 Command not implemented\r\n")
                             .expect("HELO [127.0.0.1]")
                             .send("250 hello\r\n"));
         },
         false, USER, 0, with_mail({"EHLO [127.0.0.1]", "HELO [127.0.0.1]"}),
         "WARNING: The mail server does not support EHLO; the mail is sent without logging in"},
        {"EHLO refused with STARTTLS asked: no HELO, nothing in clear text",
         [](Script& s) { s.send("220 ready\r\n").expect("EHLO [127.0.0.1]").send("500 What?\r\n"); },
         true,
         USER,
         1,
         {"EHLO [127.0.0.1]"},
         NO_STARTTLS},
        {"STARTTLS not offered",
         [](Script& s) {
             // X-STARTTLSISH contains the keyword without being it, so a plain substring search
             // would wrongly find an offer. AUTH PLAIN is on offer too, yet no login may follow in
             // clear text.
             s.send("220 ready\r\n")
                 .expect("EHLO [127.0.0.1]")
                 .send("250-mail\r\n250-X-STARTTLSISH\r\n250 AUTH PLAIN\r\n");
         },
         true,
         USER,
         1,
         {"EHLO [127.0.0.1]"},
         NO_STARTTLS},
        {"STARTTLS refused",
         [](Script& s) {
             // Here the offer is real but the command is refused. The received lines must end with
             // STARTTLS: the client may not carry on unencrypted.
             s.send("220 ready\r\n")
                 .expect("EHLO [127.0.0.1]")
                 .send("250-mail\r\n250 STARTTLS\r\n")
                 .expect("STARTTLS")
                 .send("454 TLS not available\r\n");
         },
         true,
         USER,
         1,
         {"EHLO [127.0.0.1]", "STARTTLS"},
         NO_STARTTLS},
        {"STARTTLS, then LOGIN chosen over PLAIN on one line",
         [&](Script& s) {
             // The client has to ask EHLO again once TLS is up, and only that second reply lists
             // AUTH. LOGIN is taken although PLAIN stands first on the line. The user name and the
             // password then go out as separate lines, each after its own 334.
             s.send("220 ready\r\n")
                 .expect("EHLO [127.0.0.1]")
                 .send("250-mail\r\n250 STARTTLS\r\n")
                 .expect("STARTTLS")
                 .send("220 Go ahead\r\n")
                 .start_tls()
                 .expect("EHLO [127.0.0.1]")
                 .send("250-mail\r\n250 AUTH PLAIN LOGIN\r\n")
                 .expect("AUTH LOGIN")
                 .send("334 VXNlcm5hbWU6\r\n")
                 .expect(user64)
                 .send("334 UGFzc3dvcmQ6\r\n")
                 .expect(password64)
                 .send("235 Authenticated\r\n");
             transaction(s);
         },
         true, USER, 0,
         with_mail({"EHLO [127.0.0.1]", "STARTTLS", "EHLO [127.0.0.1]", "AUTH LOGIN", user64, password64}),
         "Initiating TLS handshake"},
        {"the later AUTH line decides: PLAIN, then only CRAM-MD5",
         [](Script& s) {
             // The second AUTH line replaces the first instead of adding to it. PLAIN is therefore
             // no longer on offer, and the send fails before any AUTH command.
             s.send("220 ready\r\n")
                 .expect("EHLO [127.0.0.1]")
                 .send("250-mail\r\n250-AUTH PLAIN\r\n250 AUTH CRAM-MD5\r\n");
         },
         false,
         USER,
         1,
         {"EHLO [127.0.0.1]"},
         "ERROR: The mail server offers no authentication method this client supports (LOGIN or PLAIN)"},
        {"the later AUTH line decides: AUTH=PLAIN",
         [&](Script& s) {
             // The reverse order: an unsupported method first, then a usable one, written with "="
             // instead of a space. The credentials wait for the 334 and go out on a line of their
             // own, not behind the AUTH command.
             s.send("220 ready\r\n")
                 .expect("EHLO [127.0.0.1]")
                 .send("250-mail\r\n250-AUTH CRAM-MD5\r\n250 AUTH=PLAIN\r\n")
                 .expect("AUTH PLAIN")
                 .send("334 \r\n")
                 .expect(plain64)
                 .send("235 Authenticated\r\n");
             transaction(s);
         },
         false, USER, 0, with_mail({"EHLO [127.0.0.1]", "AUTH PLAIN", plain64}), nullptr},
        {"wrong password",
         [&](Script& s) {
             // The offer stands in a reply of a single line, which must be read for extensions
             // like any other. After the 535 neither MAIL FROM nor QUIT may arrive.
             s.send("220 ready\r\n")
                 .expect("EHLO [127.0.0.1]")
                 .send("250 AUTH PLAIN\r\n")
                 .expect("AUTH PLAIN")
                 .send("334 \r\n")
                 .expect(plain64)
                 .send("535 5.7.8 Authentication credentials invalid\r\n");
         },
         false,
         USER,
         1,
         {"EHLO [127.0.0.1]", "AUTH PLAIN", plain64},
         "ERROR: The mail server refused the login"},
        {"no user: no authentication although offered",
         [](Script& s) {
             // Both supported methods are offered, but with an empty user the client goes from
             // EHLO straight to MAIL FROM.
             transaction(
                 s.send("220 ready\r\n").expect("EHLO [127.0.0.1]").send("250-mail\r\n250 AUTH LOGIN PLAIN\r\n"));
         },
         false, "", 0, with_mail({"EHLO [127.0.0.1]"}), nullptr},
        {"replies split at odd places",
         [](Script& s) {
             // The pieces cut through a word, between CR and LF, and inside a reply code: "\n25"
             // ends one line and begins the next, which "0 HELP\r" continues. The log must hold
             // "250 HELP" in one piece, and the send must succeed.
             s.send_bytewise("220-mail.test ESMTP\r\n220 ready\r\n")
                 .expect("EHLO [127.0.0.1]")
                 .send_pieces({"250-mail.te", "st\r\n250-SIZE 1000", "\r", "\n25", "0 HELP\r", "\n"});
             transaction(s);
         },
         false, "", 0, with_mail({"EHLO [127.0.0.1]"}), "250 HELP"},
        {"connection dropped in the middle of a reply",
         [](Script& s) { s.send("220 ready\r\n").expect("EHLO [127.0.0.1]").send("250-mail\r\n250-PIPEL").close(); },
         false,
         "",
         1,
         {"EHLO [127.0.0.1]"},
         DROPPED_TEXT},
        {"recipient refused",
         [](Script& s) {
             // The sender is accepted and the recipient is not, so the client must stop before
             // DATA.
             s.send("220 ready\r\n")
                 .expect("EHLO [127.0.0.1]")
                 .send("250 mail\r\n")
                 .expect("MAIL FROM:<sam@example.org>")
                 .send("250 OK\r\n")
                 .expect("RCPT TO:<rita@example.org>")
                 .send("550 No such user\r\n");
         },
         false,
         "",
         1,
         {"EHLO [127.0.0.1]", "MAIL FROM:<sam@example.org>", "RCPT TO:<rita@example.org>"},
         "ERROR: The mail server refused the recipient"},
        {"mail refused after its text",
         [](Script& s) {
             // The refusal comes only after the closing dot, so the server has received the whole
             // mail and the send must still report 1.
             transaction(s.send("220 ready\r\n").expect("EHLO [127.0.0.1]").send("250 mail\r\n"),
                         "554 Message rejected\r\n", Quit::NotSent);
         },
         false, "", 1, with_mail({"EHLO [127.0.0.1]"}, false), "ERROR: The mail server did not accept the mail"},
        {"QUIT never answered: the mail was accepted",
         [](Script& s) {
             // The 250 after the closing dot decides the result. A missing answer to QUIT must not
             // turn an accepted mail into a failure.
             transaction(s.send("220 ready\r\n").expect("EHLO [127.0.0.1]").send("250 mail\r\n"), "250 Queued\r\n",
                         Quit::NeverAnswered);
         },
         false, "", 0, with_mail({"EHLO [127.0.0.1]"}), nullptr},
        {"server gone right after accepting the mail",
         [](Script& s) {
             // As above, but the connection closes straight after the 250, so no QUIT is among the
             // received lines and the status is still 0.
             transaction(s.send("220 ready\r\n").expect("EHLO [127.0.0.1]").send("250 mail\r\n"), "250 Queued\r\n",
                         Quit::NotSent)
                 .close();
         },
         false, "", 0, with_mail({"EHLO [127.0.0.1]"}, false), nullptr},
    };
    // Each case gets its own server and client, so no connection, log line or message carries over
    // to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        c.script(script);
        ScriptedServer server(script);
        MailFixture f;
        ASSERT_NE(f.client, nullptr);
        mail_begin_message(f.client, "Sam Sender", "sam@example.org", "Test");
        mail_add_text(f.client, "Hello");
        // The first flag asks for TLS from the start of the connection, the second for the
        // STARTTLS upgrade. This table uses only the second.
        f.use_tls(false, c.starttls);
        EXPECT_EQ(f.send(server.port(), c.user, PASSWORD), c.status) << f.log.all() << server.error();
        // Only a delivered mail has to play the script to its end. The server may still be busy
        // with the last lines when send() returns, hence the wait before its error is read.
        if (c.status == 0) {
            server.wait_finished(std::chrono::seconds(5));
            EXPECT_EQ(server.error(), "") << f.log.all();
        }
        EXPECT_EQ(normalised(server.received()), normalised(c.commands)) << f.log.all() << server.error();
        if (c.logged) {
            EXPECT_NE(f.log.all().find(c.logged), std::string::npos) << f.log.all();
        }
        // Holds for the successful and the refused logins alike.
        EXPECT_EQ(f.log.all().find(PASSWORD), std::string::npos) << f.log.all();
        EXPECT_FALSE(mail_client_busy(f.client));
    }
}

TEST(MailClientScripted, ServerThatNeverGreetsEndsAtTheWaitLimit) {
    Script s;
    s.stall();
    ScriptedServer server(s);
    // The reply limit in milliseconds. The message checked below gives it in whole seconds, so
    // 1500 appears as "within 1 seconds".
    MailFixture f(1500);
    mail_begin_message(f.client, "", "sam@example.org", "Test");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(f.send(server.port()), 1);
    // The bound lies far above the 1.5 second limit, to leave room for a slow machine while still
    // catching a client that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_NE(f.log.all().find("Network Error - No response from 127.0.0.1 within 1 seconds"), std::string::npos)
        << f.log.all();
    // The connection was never dropped: the client gave up waiting.
    EXPECT_TRUE(f.log.has(LOG_ERROR, "Network Error - The client gave up waiting for the server's reply"))
        << f.log.all();
    EXPECT_FALSE(f.log.has(LOG_ERROR, DROPPED_TEXT)) << f.log.all();
}

// A server that never ends its reply: the send fails once the reply outgrows what any reply needs, and the
// client holds no more than that of it.
TEST(MailClientScripted, ServerThatNeverEndsItsReplyIsRefusedWithLittleMemory) {
    Script s;
    // The hyphen after 250 marks a line with more to follow, so the reply has no last line however
    // many of these 76-byte lines arrive.
    s.send("220 ready\r\n").expect_prefix("EHLO ").flood("250-" + std::string(70, 'X') + "\r\n");
    ScriptedServer server(s, std::chrono::seconds(60));
    MailFixture f;
    mail_begin_message(f.client, "", "sam@example.org", "Test");
    rusage before{};
    // ru_maxrss is the peak of the whole process and does not fall again, so the difference of the
    // two readings is how far this send raised the peak. On Linux it counts in KB, which makes the
    // bound below 64 MiB.
    getrusage(RUSAGE_SELF, &before);
    EXPECT_EQ(f.send(server.port()), 1);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_TRUE(f.log.has(LOG_ERROR, "Network Error - The server's reply is too long")) << f.log.all().substr(0, 2000);
    EXPECT_FALSE(f.log.has(LOG_ERROR, DROPPED_TEXT)) << f.log.all().substr(0, 2000);
    // Read after the failed send, so the socket and its receive buffer must still exist at this
    // point.
    EXPECT_LE(f.client->socket->rx_buf.total, REPLY_TEXT_MAX);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "peak memory grew by this many KB";
}

TEST(MailClientScripted, ChangedCertificateGetsNoCredentials) {
    Script s;
    s.send("220 ready\r\n")
        .expect("EHLO [127.0.0.1]")
        .send("250-mail\r\n250 STARTTLS\r\n")
        .expect("STARTTLS")
        .send("220 Go ahead\r\n")
        .start_tls()
        .stall();
    ScriptedServer server(s);
    MailFixture f;
    // Records an entry for this host and port that the server's certificate does not match. It can
    // be written only once the server has its port, and must be in place before the send.
    testsupport::write_file(f.data_dir() + "/known_certs",
                            "127.0.0.1:" + std::to_string(server.port()) + " " + std::string(64, 'a') + "\n");
    mail_begin_message(f.client, "", "sam@example.org", "Test");
    f.use_tls(false, true);
    EXPECT_EQ(f.send(server.port(), USER, PASSWORD), 1);
    // The exact list shows that the client stopped at the handshake: neither the second EHLO nor
    // an AUTH line came, although a user and password were given.
    EXPECT_EQ(server.received(), (Lines{"EHLO [127.0.0.1]", "STARTTLS"}));
    EXPECT_NE(f.log.all().find("has changed"), std::string::npos) << f.log.all();
}

TEST(MailClientScripted, UnsafeTextsAreRefusedBeforeAnyConnection) {
    // "what" doubles as the field name expected in the log. The length 4 given for the sender name
    // keeps its NUL byte, which a plain literal would lose.
    const struct {
        const char* what;
        // Changes the message after mail_begin_message() has filled it. The recipient is an
        // argument of the send instead, so its cases leave the message alone.
        std::function<void(MailClient*)> spoil;
        std::string recipient;
    } cases[] = {
        {"subject", [](MailClient* c) { c->message.subject = "Hi\r\nBcc: all@example.org"; }, "rita@example.org"},
        {"sender name", [](MailClient* c) { c->message.sender_name = std::string("Sam\0", 4); }, "rita@example.org"},
        {"sender address", [](MailClient* c) { c->message.sender_address = "sam@example.org>\r\nRSET"; },
         "rita@example.org"},
        {"recipient address", [](MailClient*) {}, "rita@example.org\nRCPT TO:<all@example.org>"},
        {"recipient address", [](MailClient*) {}, "rita@example.org> NOTIFY=NEVER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Script s;
        // The server is ready to greet, so a client that did connect would get an answer and go on
        // to send its EHLO.
        s.send("220 ready\r\n");
        ScriptedServer server(s, std::chrono::milliseconds(500));
        MailFixture f;
        mail_begin_message(f.client, "Sam", "sam@example.org", "Test");
        c.spoil(f.client);
        EXPECT_EQ(f.send(server.port(), "", "", "Rita", c.recipient), 1);
        EXPECT_NE(f.log.all().find(std::string("ERROR: The mail was not sent: its ") + c.what), std::string::npos)
            << f.log.all();
        // Gives a late line the time to arrive; checking at once could miss it.
        server.wait_finished(std::chrono::seconds(2));
        EXPECT_TRUE(server.received().empty());
    }
    // A port outside the TCP range is refused the same way, not wrapped around to another one.
    MailFixture f;
    mail_begin_message(f.client, "", "sam@example.org", "Test");
    // 65536 + 25 is 65561, which cut to 16 bits would be port 25.
    EXPECT_EQ(f.send(65536 + 25), 1);
    EXPECT_NE(f.log.all().find("port 65561 is not valid"), std::string::npos) << f.log.all();
}

TEST(MailClientScripted, SecondSendWhileOneRunsIsRefused) {
    Script s;
    s.send("220 ready\r\n").expect("EHLO [127.0.0.1]").send("554 go away\r\n");
    ScriptedServer server(s);
    MailFixture f;
    mail_begin_message(f.client, "", "sam@example.org", "Test");
    // Calls mail_send() directly because f.send() waits for the result. The return value 0 says
    // only that the send was started; its outcome comes later through on_complete, together with
    // the caller's code 1037.
    ASSERT_EQ(mail_send(f.client, "127.0.0.1", "", "", MailFixture::on_complete, 1037, &f, server.port(), "", "r@x"),
              0);
    EXPECT_TRUE(mail_client_busy(f.client));
    EXPECT_EQ(mail_send(f.client, "127.0.0.1", "", "", MailFixture::on_complete, 1037, &f, server.port(), "", "r@x"),
              1);
    ASSERT_TRUE(f.wait(1));
    // Exactly one completion, from the first send, which the 554 made fail. The refused second
    // call reports through its return value alone and must not reach the callback.
    EXPECT_EQ(f.completions, (std::vector<std::pair<int, int>>{{1037, 1}}));
    EXPECT_FALSE(mail_client_busy(f.client));
}

// With tracing on, every state a mail step enters is logged by its name, in order.
TEST(MailClientScripted, TheTraceNamesEveryStepState) {
    Script s;
    transaction(s.send("220 ready\r\n")
                    .expect("EHLO [127.0.0.1]")
                    .send("250-mail\r\n250 AUTH LOGIN\r\n")
                    .expect("AUTH LOGIN")
                    .send("334 VXNlcm5hbWU6\r\n")
                    .expect(b64_encode(USER))
                    .send("334 UGFzc3dvcmQ6\r\n")
                    .expect(b64_encode(PASSWORD))
                    .send("235 Authenticated\r\n"));
    ScriptedServer server(s);
    MailFixture f;
    mail_begin_message(f.client, "Sam Sender", "sam@example.org", "Test");
    mail_add_text(f.client, "Hello");
    // The switch takes no client, so it has to be turned off again before other tests run. The
    // check in between is an EXPECT, not an ASSERT, so that a failed send still gets there.
    event_trace_set(true);
    EXPECT_EQ(f.send(server.port(), USER, PASSWORD), 0) << f.log.all() << server.error();
    event_trace_set(false);
    Lines states;
    {
        std::lock_guard<std::mutex> lock(f.log.mutex);
        // "Trace: Mail step: " is 18 characters long, so substr(18) keeps the state's description
        // and number.
        for (const auto& line : f.log.lines)
            if (line.second.rfind("Trace: Mail step: ", 0) == 0) states.push_back(line.second.substr(18));
    }
    // The order is that of entry, not of the numbers: 2506 comes before 2504. Names and numbers
    // are both compared, so renaming or renumbering a state has to be followed here.
    const Lines expected = {
        "state connect: start (2500)",
        "state connect: connecting (2501)",
        "state connect: greeting awaited (2502)",
        "state connect: EHLO answer (2506)",
        "state connect: AUTH LOGIN answer (2504)",
        "state connect: user name answer (2507)",
        "state connect: password answer (2508)",
        "state transaction: MAIL FROM answer (2582)",
        "state transaction: RCPT TO answer (2583)",
        "state transaction: DATA answer (2584)",
        "state transaction: answer to the mail (2585)",
        "state QUIT: sent (2552)",
    };
    EXPECT_EQ(states, expected) << f.log.all();
}

// An event the send machine never posts fails the send with a line naming the machine, instead of leaving the
// caller waiting for ever.
TEST(MailClientScripted, AnUnexpectedEventFailsTheSendAndSaysWhere) {
    // No server is needed. The three fields below are set by hand to what mail_send() would
    // otherwise be given, so that the failure has a callback to reach.
    MailFixture f;
    f.client->completion = MailFixture::on_complete;
    f.client->op_code = 1037;
    f.client->owner = &f;
    // The step result passed in is Ok, so only the unknown event number can cause the failure.
    // Nothing waits afterwards: the completion must have run by the time this call returns.
    mail_send_chain(4242, f.client, StepResult::Ok);
    EXPECT_EQ(f.completions, (std::vector<std::pair<int, int>>{{1037, 1}}));
    EXPECT_FALSE(mail_client_busy(f.client));
    EXPECT_TRUE(f.log.has(LOG_ERROR, "ERROR: Mail send: unexpected event 4242")) << f.log.all();
}

}  // namespace
