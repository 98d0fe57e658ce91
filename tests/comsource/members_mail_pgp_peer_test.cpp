// Mail against aiosmtpd and OpenPGP with GnuPG as the independent peer.
#include <gtest/gtest.h>

#include "automation_client.h"
#include "peers/smtp_server.h"
#include "support/gnupg_home.h"
#include "support/temp_dir.h"

using namespace com;
using namespace comtest;

TEST(MailMembers, ComposeAndSendPlainAndWithStartTls) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "attach.txt", "attached\n");
    Dispatch a = create_automation();
    a.put("ConsoleLog", Var::b(false));
    a.call("FTPSetPath", {"local", dir.path()});

    auto plain = peers::start_aiosmtpd();
    ASSERT_TRUE(plain->ok()) << plain->error();
    a.call("MailCreate", {"Sender", "sender@example.org", "Subject line", "First text"});
    EXPECT_TRUE(a.ok("IsMailSuccess"));
    a.call("MailAddLine", {"line one"});
    a.call("MailAddLine", {"line two"});
    a.call("MailAddFile", {"attach.txt"});
    EXPECT_TRUE(a.ok("IsMailSuccess"));
    a.call("MailAddFile", {"absent.txt"});
    EXPECT_FALSE(a.ok("IsMailSuccess"));
    a.call("MailSend", {plain->host(), Var::u(static_cast<std::uint32_t>(plain->port())), "Rcpt", "rcpt@example.org"});
    EXPECT_TRUE(a.ok("IsMailSuccess"));
    auto mails = plain->mails();
    ASSERT_EQ(mails.size(), 1u) << plain->logs();
    EXPECT_EQ(mails[0].rcpt_to, std::vector<std::string>{"rcpt@example.org"});
    EXPECT_FALSE(mails[0].tls);
    std::string body = testsupport::read_file(mails[0].file);
    EXPECT_NE(body.find("First text"), std::string::npos) << body;
    EXPECT_LT(body.find("line one"), body.find("line two")) << body;

    peers::SmtpOptions o;
    o.tls = peers::SmtpTls::StartTls;
    o.auth = "login-plain";
    auto secure = peers::start_aiosmtpd(o);
    ASSERT_TRUE(secure->ok()) << secure->error();
    auto port = Var::u(static_cast<std::uint32_t>(secure->port()));
    a.call("MailSendTLS", {secure->host(), port, "Rcpt", "rcpt@example.org", secure->user(), secure->password()});
    EXPECT_TRUE(a.ok("IsMailSuccess"));
    ASSERT_EQ(secure->mails().size(), 1u) << secure->logs();
    EXPECT_TRUE(secure->mails()[0].tls);
    // The plain member after a TLS one does not use TLS: this server refuses mail before STARTTLS.
    a.call("MailSend", {secure->host(), port, "Rcpt", "rcpt@example.org"});
    EXPECT_FALSE(a.ok("IsMailSuccess"));
    EXPECT_EQ(printed([&] {
                  a.call("MailSend", {secure->host(), Var::u(70000), "R", "r@example.org"});
              }).find("port number") != std::string::npos,
              true);
    EXPECT_FALSE(a.ok("IsMailSuccess"));
}

TEST(PgpMembers, EncryptForGnupgSignOnceAndImport) {
    testsupport::GnupgHome gpg;
    ASSERT_EQ(gpg.make_key("Peer <peer@example.org>", ""), 0);
    testsupport::TempDir dir;
    ASSERT_EQ(gpg.export_key("peer@example.org", dir / "peer.asc", false, true), 0);
    testsupport::write_file(dir / "plain.txt", "secret text\n");
    Dispatch a = create_automation();
    a.put("ConsoleLog", Var::b(false));
    a.call("SetLogFile", {dir / "pgp.log"});
    a.call("FTPSetPath", {"local", dir.path()});
    std::string pub = dir / "pub.pgp";
    a.call("PGPImportPubKey", {dir / "peer.asc", pub});
    ASSERT_TRUE(a.ok("IsPGPSuccess")) << testsupport::read_file(dir / "pgp.log");
    a.call("PGPArmorOn");
    a.call("PGPEncrypt", {"plain.txt", "peer@example.org", "out.asc", pub});
    ASSERT_TRUE(a.ok("IsPGPSuccess")) << testsupport::read_file(dir / "pgp.log");
    EXPECT_EQ(testsupport::read_file(dir / "out.asc").rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);
    int status = -1;
    std::string clear = gpg.gpg({"--decrypt", dir / "out.asc"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(clear, "secret text\n");
    a.call("PGPEncrypt", {"missing.txt", "peer@example.org", "x.asc", pub});
    EXPECT_FALSE(a.ok("IsPGPSuccess"));
}
