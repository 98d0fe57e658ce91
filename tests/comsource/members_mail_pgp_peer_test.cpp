// Mail against aiosmtpd and OpenPGP with GnuPG as the independent peer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "automation_client.h"
#include "peers/smtp_server.h"
#include "support/gnupg_home.h"
#include "support/program_data_folder.h"
#include "support/temp_dir.h"

using namespace com;
using namespace comtest;

// Drives the mail and PGP members of an automation object by name and checks the outcome in an
// independent program: an aiosmtpd server that records what it received, or gpg working in a home
// of its own. Each member reports through a flag, IsMailSuccess or IsPGPSuccess, that the next
// call of its kind sets anew, so a test reads it right after the call it judges. The object
// carries state between calls: the message under construction, the local folder for bare file
// names, the armor switch and a pending signing choice. The order of calls is therefore part of
// what is tested.
TEST(MailMembers, ComposeAndSendPlainAndWithStartTls) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "attach.txt", "attached\n");
    Dispatch a = create_automation();
    a.put("ConsoleLog", Var::b(false));
    // The bare name attach.txt given to MailAddFile below is looked up in this folder.
    a.call("FTPSetPath", {"local", dir.path()});

    auto plain = peers::start_aiosmtpd();
    ASSERT_TRUE(plain->ok()) << plain->error();
    a.call("MailCreate", {"Sender", "sender@example.org", "Subject line", "First text"});
    EXPECT_TRUE(a.ok("IsMailSuccess"));
    a.call("MailAddLine", {"line one"});
    a.call("MailAddLine", {"line two"});
    a.call("MailAddFile", {"attach.txt"});
    EXPECT_TRUE(a.ok("IsMailSuccess"));
    // A failed attachment sets the flag to false but does not spoil the message: the MailSend
    // after it delivers the mail and sets the flag back to true.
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
    // There is no new MailCreate: the object still holds the message sent to the plain server and
    // sends it again. Each server keeps its own list, so this one must show exactly one mail.
    a.call("MailSendTLS", {secure->host(), port, "Rcpt", "rcpt@example.org", secure->user(), secure->password()});
    EXPECT_TRUE(a.ok("IsMailSuccess"));
    ASSERT_EQ(secure->mails().size(), 1u) << secure->logs();
    EXPECT_TRUE(secure->mails()[0].tls);
    // The plain member after a TLS one does not use TLS: this server refuses mail before STARTTLS.
    a.call("MailSend", {secure->host(), port, "Rcpt", "rcpt@example.org"});
    EXPECT_FALSE(a.ok("IsMailSuccess"));
    // 70000 lies above 65535, the highest TCP port. Cut to 16 bits it would become 70000 - 65536 =
    // 4464, a different but valid port, so the member has to refuse the number and say so. The
    // message is expected in the printed output although ConsoleLog is false.
    EXPECT_EQ(printed([&] {
                  a.call("MailSend", {secure->host(), Var::u(70000), "R", "r@example.org"});
              }).find("port number") != std::string::npos,
              true);
    EXPECT_FALSE(a.ok("IsMailSuccess"));
}

// MailSendSSL speaks TLS from the first byte and logs in; the same server refuses the plain member, and a wrong
// password fails the member.
TEST(MailMembers, SendOverImplicitTls) {
    testsupport::TempDir dir;
    Dispatch a = create_automation();
    a.put("ConsoleLog", Var::b(false));
    // With ConsoleLog off, the log file explains a failed check, and at the end it is searched for
    // the password.
    a.call("SetLogFile", {dir / "mail.log"});
    peers::SmtpOptions o;
    o.tls = peers::SmtpTls::Implicit;
    o.auth = "login-plain";
    auto server = peers::start_aiosmtpd(o);
    ASSERT_TRUE(server->ok()) << server->error();
    const Var port = Var::u(static_cast<std::uint32_t>(server->port()));
    a.call("MailCreate", {"Sender", "sender@example.org", "Over TLS", "Sent over TLS"});
    a.call("MailSendSSL", {server->host(), port, "Rcpt", "rcpt@example.org", server->user(), server->password()});
    EXPECT_TRUE(a.ok("IsMailSuccess")) << testsupport::read_file(dir / "mail.log") << server->logs();
    auto mails = server->mails();
    ASSERT_EQ(mails.size(), 1u) << server->logs();
    EXPECT_TRUE(mails[0].tls);
    EXPECT_EQ(mails[0].auth_user, server->user());
    EXPECT_NE(testsupport::read_file(mails[0].file).find("Sent over TLS"), std::string::npos);

    a.call("MailSendSSL", {server->host(), port, "Rcpt", "rcpt@example.org", server->user(), "wrong password"});
    EXPECT_FALSE(a.ok("IsMailSuccess"));
    a.call("MailSend", {server->host(), port, "Rcpt", "rcpt@example.org"});
    EXPECT_FALSE(a.ok("IsMailSuccess"));
    // Still only the mail of the first send. The flag tells what the client believes; this count
    // shows that neither the wrong password nor the plain attempt got a mail accepted.
    EXPECT_EQ(server->mails().size(), 1u);
    EXPECT_EQ(testsupport::read_file(dir / "mail.log").find(server->password()), std::string::npos);
}

// A signing choice serves one encryption: the first file is signed by the signer (GnuPG checks the signature),
// the second, encrypted right after it, carries no signature.
TEST(PgpMembers, SignOnlyTheNextEncryption) {
    testsupport::GnupgHome gpg;
    ASSERT_EQ(gpg.make_key("Peer <peer@example.org>", ""), 0);
    ASSERT_EQ(gpg.make_key("Signer <signer@example.org>", "signer secret"), 0);
    testsupport::TempDir dir;
    ASSERT_EQ(gpg.export_key("peer@example.org", dir / "peer.asc", false, true), 0);
    // The signer's key is exported with its private part, which needs the passphrase, while the
    // peer's export is for the public keyring. The object can thus encrypt to the peer and sign as
    // the signer, but decrypting is left to gpg, which holds the peer's private key without a
    // passphrase.
    ASSERT_EQ(gpg.export_key("signer@example.org", dir / "signer.asc", true, true, "signer secret"), 0);
    testsupport::write_file(dir / "plain.txt", "signed text\n");
    Dispatch a = create_automation();
    a.put("ConsoleLog", Var::b(false));
    a.call("SetLogFile", {dir / "pgp.log"});
    a.call("FTPSetPath", {"local", dir.path()});
    const std::string pub = dir / "pub.pgp", sec = dir / "sec.pgp";
    a.call("PGPImportPubKey", {dir / "peer.asc", pub});
    a.call("PGPImportPrivKey", {dir / "signer.asc", sec});
    ASSERT_TRUE(a.ok("IsPGPSuccess")) << testsupport::read_file(dir / "pgp.log");

    // Must come before the encryption it is meant for. Key, passphrase and private keyring are
    // handed over here, as PGPEncrypt takes only the recipient and the public keyring.
    a.call("PGPSign", {"signer@example.org", "signer secret", sec});
    a.call("PGPEncrypt", {"plain.txt", "peer@example.org", "first.pgp", pub});
    ASSERT_TRUE(a.ok("IsPGPSuccess")) << testsupport::read_file(dir / "pgp.log");
    a.call("PGPEncrypt", {"plain.txt", "peer@example.org", "second.pgp", pub});
    ASSERT_TRUE(a.ok("IsPGPSuccess")) << testsupport::read_file(dir / "pgp.log");

    int status = -1;
    // With --status-fd 1 gpg writes its machine-readable status lines to standard output, where
    // the checks below look for them. The decrypted text goes to a file through --output, so it
    // cannot mix with those lines.
    std::string first =
        gpg.gpg({"--status-fd", "1", "--output", dir / "first.txt", "--decrypt", dir / "first.pgp"}, &status);
    EXPECT_EQ(status, 0) << first;
    EXPECT_NE(first.find("GOODSIG"), std::string::npos) << first;
    EXPECT_NE(first.find("Signer <signer@example.org>"), std::string::npos) << first;
    std::string second =
        gpg.gpg({"--status-fd", "1", "--output", dir / "second.txt", "--decrypt", dir / "second.pgp"}, &status);
    EXPECT_EQ(status, 0) << second;
    // The bare "SIG" is wider than "GOODSIG" on purpose: it also matches status words such as
    // BADSIG, ERRSIG and NEWSIG, so a broken or unverifiable signature fails the check too.
    EXPECT_EQ(second.find("SIG"), std::string::npos) << second;
    EXPECT_EQ(testsupport::read_file(dir / "second.txt"), "signed text\n");
    EXPECT_EQ(testsupport::read_file(dir / "pgp.log").find("signer secret"), std::string::npos);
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
    // rfind with position 0 can match only at the very start, so this is a "starts with" test: 0
    // when the armor header opens the file, npos otherwise.
    EXPECT_EQ(testsupport::read_file(dir / "out.asc").rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);
    // Without --output gpg writes the decrypted text to standard output, so the result can be
    // compared whole. Starting at -1 keeps a status that was never filled in from passing as
    // success.
    int status = -1;
    std::string clear = gpg.gpg({"--decrypt", dir / "out.asc"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(clear, "secret text\n");
    // Comes after a successful encryption, so it also shows that a missing input file turns the
    // flag back to false.
    a.call("PGPEncrypt", {"missing.txt", "peer@example.org", "x.asc", pub});
    EXPECT_FALSE(a.ok("IsPGPSuccess"));
}

// A user without a data folder yet imports a key into the default keyring and encrypts with it: the library makes
// the data folder, private to its user.
TEST(PgpMembers, ImportAndEncryptBeforeTheDataFolderIsMade) {
    testsupport::GnupgHome gpg;
    ASSERT_EQ(gpg.make_key("Peer <peer@example.org>", ""), 0);
    testsupport::TempDir dir;
    ASSERT_EQ(gpg.export_key("peer@example.org", dir / "peer.asc", false, true), 0);
    testsupport::write_file(dir / "plain.txt", "secret text\n");
    // None of the levels below the temporary folder exists yet, so the library has to create the
    // parents as well as the last folder.
    const std::string fresh = dir / "home/.local/share/tarvo";
    // Sets the variable before the object is created and puts the usual folder back in its
    // destructor, which also runs when an ASSERT leaves the test early. Locals are destroyed in
    // reverse order, so the object declared after it is gone before the folder is switched back.
    struct DataFolder {
        explicit DataFolder(const std::string& path) { setenv("TARVO_DATA_DIR", path.c_str(), 1); }
        ~DataFolder() { testsupport::restore_program_data_folder(); }
    } data(fresh);
    Dispatch a = create_automation();
    a.put("ConsoleLog", Var::b(false));
    a.call("SetLogFile", {dir / "pgp.log"});
    a.call("FTPSetPath", {"local", dir.path()});
    a.call("PGPImportPubKey", {dir / "peer.asc", ""});
    EXPECT_TRUE(a.ok("IsPGPSuccess")) << testsupport::read_file(dir / "pgp.log");
    a.call("PGPEncrypt", {"plain.txt", "peer@example.org", "out.pgp", ""});
    EXPECT_TRUE(a.ok("IsPGPSuccess")) << testsupport::read_file(dir / "pgp.log");
    struct stat st {};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky:
    // a folder's 040700 becomes 0700. Any access for group or others, or a special bit, fails the
    // check.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(gpg.gpg({"--decrypt", dir / "out.pgp"}), "secret text\n");
}
