// The SMTP client against a real server (aiosmtpd on loopback): plain, STARTTLS and implicit TLS, AUTH LOGIN and
// AUTH PLAIN, and what a mail program reads from the mails it received.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/base64.h"
#include "tests/engine/mail/mail_fixture.h"

namespace {

using namespace mailtest;
using peers::SmtpOptions;
using peers::SmtpTls;

struct Attachment {
    std::string name;
    std::string bytes;
};

std::string random_bytes(size_t n, unsigned seed) {
    std::string bytes(n, '\0');
    std::mt19937 random(seed);
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// A mail that exercises every rule of the format: names with specials and non-ASCII letters, a non-ASCII subject,
// lines that begin with dots, an empty line, a line longer than SMTP allows, and files with awkward names.
class RichMail {
public:
    RichMail() {
        lines = {"Hello,",
                 "",
                 ".",
                 ". leading dot",
                 "..two dots",
                 "Gr\xC3\xBC\xC3\x9F"
                 "e aus K\xC3\xB6ln",
                 std::string(1500, 'L'),
                 "\tindented",
                 "end"};
        attachments = {{"data 1.bin", random_bytes(300 * 1024 + 7, 1)},
                       {"say \"hi\".txt", "quoted name\r\n.\r\nnot the end\r\n"},
                       {"empty.txt", ""},
                       {"caf\xC3\xA9.txt", "menu"}};
        for (const Attachment& a : attachments) testsupport::write_file(dir / a.name, a.bytes);
    }

    void build(MailClient* client) {
        mail_begin_message(client, "Doe, John", "john.doe@example.org", subject);
        mail_add_text(client, lines[0] + "\r\n" + lines[1] + "\n" + lines[2]);  // a text of three lines
        for (size_t i = 3; i < lines.size(); ++i) mail_add_text(client, lines[i]);
        for (const Attachment& a : attachments) mail_add_attachment(client, dir / a.name);
    }

    void check(const std::string& file) {
        auto found = inspect_mail(file);
        ASSERT_EQ(found.count("error"), 0u) << found["error"];
        EXPECT_EQ(found["from.count"], "1");
        EXPECT_EQ(found["from.name"], "Doe, John");
        EXPECT_EQ(found["from.addr"], "john.doe@example.org");
        EXPECT_EQ(found["to.count"], "1");
        EXPECT_EQ(found["to.name"], recipient_name);
        EXPECT_EQ(found["to.addr"], "rita@example.org");
        EXPECT_EQ(found["subject"], subject);
        EXPECT_EQ(found["date.valid"], "1") << found["date"];
        EXPECT_TRUE(found["message-id"].find("@127.0.0.1>") != std::string::npos) << found["message-id"];
        EXPECT_EQ(found["mime-version"], "1.0");
        EXPECT_EQ(found["type"], "multipart/mixed");
        EXPECT_EQ(found["body"], body_of(lines));
        EXPECT_EQ(found["body.charset"], "utf-8");
        ASSERT_EQ(found["parts"], std::to_string(attachments.size()));
        for (size_t i = 0; i < attachments.size(); ++i) {
            std::string key = "part." + std::to_string(i + 1) + ".";
            EXPECT_EQ(found[key + "type"], "application/octet-stream");
            EXPECT_EQ(found[key + "name"], attachments[i].name);
            EXPECT_EQ(found[key + "size"], std::to_string(attachments[i].bytes.size()));
            EXPECT_EQ(found[key + "sha256"], sha256_hex(attachments[i].bytes)) << attachments[i].name;
        }
        EXPECT_EQ(found["defects"], "0");
        EXPECT_LE(std::stoi(found["longest-line"]), 998);
    }

    testsupport::TempDir dir;
    std::string subject = "R\xC3\xA9sum\xC3\xA9 \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC report";
    std::string recipient_name = "J\xC3\xBCrgen M\xC3\xBCller";
    std::vector<std::string> lines;
    std::vector<Attachment> attachments;
};

bool has_event(const std::vector<std::string>& events, const std::string& prefix) {
    for (const std::string& e : events)
        if (e.rfind(prefix, 0) == 0) return true;
    return false;
}

struct ModeCase {
    const char* name;
    SmtpTls tls;
    std::string auth;  // offered by the server; "none": no user given
    std::vector<std::string> events;
};

TEST(MailClientPeer, EveryModeDeliversTheMailIntact) {
    const ModeCase cases[] = {
        {"plain, no login",
         SmtpTls::None,
         "none",
         {"EHLO [127.0.0.1] tls=0", "MAIL john.doe@example.org tls=0", "RCPT rita@example.org tls=0"}},
        {"plain, AUTH LOGIN",
         SmtpTls::None,
         "login",
         {"EHLO [127.0.0.1] tls=0", "AUTH LOGIN mailer ok tls=0", "MAIL john.doe@example.org tls=0"}},
        // AUTH is offered only after STARTTLS: the credentials cannot go out before the upgrade.
        {"STARTTLS, AUTH LOGIN",
         SmtpTls::StartTls,
         "login-plain",
         {"EHLO [127.0.0.1] tls=0", "STARTTLS tls=1", "EHLO [127.0.0.1] tls=1", "AUTH LOGIN mailer ok tls=1",
          "MAIL john.doe@example.org tls=1", "RCPT rita@example.org tls=1"}},
        {"STARTTLS, AUTH PLAIN",
         SmtpTls::StartTls,
         "plain",
         {"EHLO [127.0.0.1] tls=0", "STARTTLS tls=1", "EHLO [127.0.0.1] tls=1", "AUTH PLAIN mailer ok tls=1",
          "MAIL john.doe@example.org tls=1"}},
        {"implicit TLS, AUTH PLAIN",
         SmtpTls::Implicit,
         "plain",
         {"EHLO [127.0.0.1] tls=1", "AUTH PLAIN mailer ok tls=1", "MAIL john.doe@example.org tls=1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpOptions options;
        options.tls = c.tls;
        options.auth = c.auth;
        auto server = peers::start_aiosmtpd(options);
        ASSERT_TRUE(server->ok()) << server->error();
        MailFixture f;
        ASSERT_NE(f.client, nullptr);
        RichMail mail;
        mail.build(f.client);
        f.use_tls(c.tls == SmtpTls::Implicit, c.tls == SmtpTls::StartTls);
        std::string user = c.auth == "none" ? "" : server->user();
        ASSERT_EQ(f.send(server->port(), user, server->password(), mail.recipient_name), 0)
            << f.log.all() << server->logs();
        auto events = server->events();
        for (size_t i = 0; i < c.events.size(); ++i) {
            ASSERT_LT(i, events.size());
            EXPECT_EQ(events[i], c.events[i]);
        }
        EXPECT_FALSE(has_event(events, "HELO"));
        auto mails = server->mails();
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].mail_from, "john.doe@example.org");
        EXPECT_EQ(mails[0].rcpt_to, std::vector<std::string>{"rita@example.org"});
        EXPECT_EQ(mails[0].tls, c.tls != SmtpTls::None);
        EXPECT_EQ(mails[0].auth_user, c.auth == "none" ? "-" : server->user());
        mail.check(mails[0].file);

        std::string log = f.log.all();
        for (const std::string& secret :
             {server->password(), b64_encode(server->password()),
              b64_encode(server->user() + '\0' + server->user() + '\0' + server->password())})
            EXPECT_EQ(log.find(secret), std::string::npos) << log;
        if (c.tls != SmtpTls::None) {
            // A certificate no authority vouches for is taken on first use, with a warning, and remembered.
            EXPECT_NE(log.find("accepted on first use and recorded in known_certs"), std::string::npos) << log;
            std::string known = testsupport::read_file(f.data_dir() + "/known_certs");
            EXPECT_EQ(known.rfind("127.0.0.1:" + std::to_string(server->port()) + " ", 0), 0u) << known;
        }
    }
}

TEST(MailClientPeer, PlainTextMailHasNoMimeHeaders) {
    auto server = peers::start_aiosmtpd();
    ASSERT_TRUE(server->ok()) << server->error();
    MailFixture f;
    mail_begin_message(f.client, "", "sam@example.org", "Nightly report");
    mail_add_text(f.client, "All 12 files were sent.\n.\nBye");
    ASSERT_EQ(f.send(server->port(), "", "", ""), 0) << f.log.all();
    auto mails = server->mails();
    ASSERT_EQ(mails.size(), 1u);
    auto found = inspect_mail(mails[0].file);
    EXPECT_EQ(found["from.name"], "");
    EXPECT_EQ(found["from.addr"], "sam@example.org");
    EXPECT_EQ(found["to.name"], "");
    EXPECT_EQ(found["mime-version"], "");
    EXPECT_EQ(found["type"], "text/plain");
    EXPECT_EQ(found["body"], "All 12 files were sent.\n.\nBye\n");
    EXPECT_EQ(found["defects"], "0");
    std::string raw = testsupport::read_file(mails[0].file);
    EXPECT_EQ(raw.find("MIME-Version"), std::string::npos) << raw;
}

TEST(MailClientPeer, LargeAttachmentArrivesWhole) {
    auto server = peers::start_aiosmtpd();
    ASSERT_TRUE(server->ok()) << server->error();
    testsupport::TempDir dir;
    std::string bytes = random_bytes(16 * 1024 * 1024 + 3, 9);
    testsupport::write_file(dir / "big.bin", bytes);
    // The server may take a while to store 16 MiB before it answers the end of the data on a loaded machine.
    MailFixture f(120000);
    mail_begin_message(f.client, "", "sam@example.org", "Big");
    mail_add_text(f.client, "attached");
    mail_add_attachment(f.client, dir / "big.bin");
    ASSERT_EQ(f.send(server->port()), 0) << f.log.all();
    auto mails = server->mails();
    ASSERT_EQ(mails.size(), 1u);
    auto found = inspect_mail(mails[0].file);
    EXPECT_EQ(found["part.1.name"], "big.bin");
    EXPECT_EQ(found["part.1.sha256"], sha256_hex(bytes));
}

TEST(MailClientPeer, UnreadableAttachmentFailsBeforeTheMailStarts) {
    auto server = peers::start_aiosmtpd();
    ASSERT_TRUE(server->ok()) << server->error();
    testsupport::TempDir dir;
    testsupport::write_file(dir / "gone.txt", "soon gone");
    MailFixture f;
    mail_begin_message(f.client, "", "sam@example.org", "Files");
    mail_add_attachment(f.client, dir / "gone.txt");
    unlink((dir / "gone.txt").c_str());
    EXPECT_EQ(f.send(server->port()), 1);
    EXPECT_NE(f.log.all().find("ERROR: The mail was not sent: could not read the attachment " + dir / "gone.txt"),
              std::string::npos)
        << f.log.all();
    EXPECT_TRUE(server->mails().empty());
    EXPECT_FALSE(has_event(server->events(), "MAIL"));
}

// An attachment another program cuts short while the mail goes out: the send fails at once with the reason, not
// after the server's silence ran out the reply limit, and the connection ends before the end of the mail, so the
// server keeps nothing. Plain and over TLS (the socket's two ways of filling a send); cut to nothing, and to a
// size at which the failure shows in the send that goes on while the step waits for the mail's reply.
TEST(MailClientPeer, AttachmentCutShortWhileSentFailsAtOnceAndTheServerKeepsNothing) {
    for (const SmtpTls tls : {SmtpTls::None, SmtpTls::Implicit}) {
        for (const off_t cut : {off_t{0}, off_t{400 * 1024}}) {
            SCOPED_TRACE(std::string(tls == SmtpTls::None ? "plain" : "implicit TLS") + ", cut to " +
                         std::to_string(cut));
            SmtpOptions options;
            options.tls = tls;
            auto server = peers::start_aiosmtpd(options);
            ASSERT_TRUE(server->ok()) << server->error();
            testsupport::TempDir dir;
            const std::string path = dir / "growing.log";
            testsupport::write_file(path, random_bytes(4 * 1024 * 1024, 3));
            constexpr int LIMIT_MS = 60000;
            MailFixture f(LIMIT_MS);
            f.use_tls(tls == SmtpTls::Implicit, false);
            mail_begin_message(f.client, "", "sam@example.org", "Log");
            mail_add_text(f.client, "attached");
            mail_add_attachment(f.client, path);
            // The server's go-ahead for the mail text: the file was opened with its full size, and nothing of it
            // is read yet.
            {
                std::lock_guard<std::mutex> lock(f.log.mutex);
                f.log.on_line = [&](const std::string& line) {
                    if (line.rfind("354", 0) == 0) {
                        EXPECT_EQ(::truncate(path.c_str(), cut), 0);
                    }
                };
            }
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(f.send(server->port()), 1);
            const auto took = std::chrono::steady_clock::now() - start;
            {
                std::lock_guard<std::mutex> lock(f.log.mutex);
                f.log.on_line = nullptr;
            }
            const std::string log = f.log.all();
            EXPECT_NE(
                log.find("ERROR: The mail was not sent: the attachment " + path + " changed size while it was read"),
                std::string::npos)
                << log;
            EXPECT_EQ(log.find("No response"), std::string::npos) << log;
            EXPECT_LT(took, std::chrono::milliseconds(LIMIT_MS / 2)) << log;
            EXPECT_TRUE(server->mails().empty());
            EXPECT_FALSE(has_event(server->events(), "DATA")) << server->logs();
        }
    }
}

TEST(MailClientPeer, MessageCanBeSentAgainAndAfterAFailure) {
    auto server = peers::start_aiosmtpd();
    ASSERT_TRUE(server->ok()) << server->error();
    MailFixture f;
    mail_begin_message(f.client, "Sam", "sam@example.org", "Twice");
    mail_add_text(f.client, "same text");
    // Nobody listens on this port: the send fails, and the next one starts on a new connection.
    int closed_port = peers::free_port();
    EXPECT_EQ(f.send(closed_port), 1);
    EXPECT_NE(f.log.all().find("ERROR: Could not"), std::string::npos) << f.log.all();
    ASSERT_EQ(f.send(server->port()), 0) << f.log.all();
    ASSERT_EQ(f.send(server->port()), 0) << f.log.all();
    auto mails = server->mails();
    ASSERT_EQ(mails.size(), 2u);
    for (const auto& m : mails) EXPECT_EQ(inspect_mail(m.file)["body"], "same text\n");
    EXPECT_NE(inspect_mail(mails[0].file)["message-id"], inspect_mail(mails[1].file)["message-id"]);
}

}  // namespace
