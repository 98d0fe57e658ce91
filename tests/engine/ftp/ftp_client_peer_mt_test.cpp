// The transfer client's control connection against real servers: vsftpd, proftpd and pure-ftpd on loopback,
// plain, explicit TLS (protected and clear data) and implicit TLS.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ftp/ftp_commands.h"
#include "engine/ftp/ftp_state.h"
#include "engine/ftp/ftp_transfer.h"
#include "peers/ftp_servers.h"
#include "support/temp_dir.h"
#include "tests/engine/client/transfer_client_fixture.h"

namespace {

using namespace clienttest;
using Lines = std::vector<std::string>;
using Starter = std::unique_ptr<peers::FtpServer> (*)(const peers::FtpOptions&);

// Compares whole lines, arguments included: "PROT P" does not match "PROT C", and a command
// followed by a path is found only with that exact path.
bool contains(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// One server program paired with one way of connecting. The starter hands over ownership, so the
// server lives as long as the pointer that the test keeps.
struct PeerCase {
    const char* server;
    Starter start;
    Protocol protocol;
};

// Connects with `protocol` to the server's matching port.
int connect_to(ClientFixture& f, const peers::FtpServer& server, Protocol protocol) {
    // Implicit TLS has a port of its own, because the handshake starts before the server's
    // greeting. Plain and explicit connections share the other port.
    int port = protocol == PROTO_FTPS_IMPLICIT ? server.implicit_port() : server.port();
    // The fixture runs the starter and gives back the status with which the operation completed.
    // The callback receives the fixture itself as its context, so the fixture has to outlive the
    // operation.
    return f.run([&] {
        return client_connect(f.client, {ClientFixture::on_complete, 1001, &f},
                              {.host = server.host(),
                               .port = port,
                               .user = server.user(),
                               .password = server.password(),
                               .interaction = {}});
    });
}

TEST(FtpClientPeers, ConnectAndEveryCommandOnEveryProtocol) {
    const PeerCase cases[] = {
        {"vsftpd", peers::start_vsftpd, PROTO_FTP},
        {"vsftpd", peers::start_vsftpd, PROTO_FTPS_EXPLICIT},
        {"vsftpd", peers::start_vsftpd, PROTO_FTPS_EXPLICIT_CLEAR_DATA},
        {"vsftpd", peers::start_vsftpd, PROTO_FTPS_IMPLICIT},
        {"proftpd", peers::start_proftpd, PROTO_FTP},
        {"proftpd", peers::start_proftpd, PROTO_FTPS_EXPLICIT},
        {"proftpd", peers::start_proftpd, PROTO_FTPS_EXPLICIT_CLEAR_DATA},
        {"proftpd", peers::start_proftpd, PROTO_FTPS_IMPLICIT},
        {"pure-ftpd", peers::start_pureftpd, PROTO_FTP},
        {"pure-ftpd", peers::start_pureftpd, PROTO_FTPS_EXPLICIT},
        {"pure-ftpd", peers::start_pureftpd, PROTO_FTPS_EXPLICIT_CLEAR_DATA},
    };
    // Each row starts its own server, since the steps below move file.txt away and delete it; a
    // second pass over the same files would fail at the rename.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " protocol " + std::to_string(c.protocol));
        peers::FtpOptions options;
        // Set for implicit rows as well, so those switch on both flags. Plain FTP alone runs
        // without TLS.
        options.explicit_tls = c.protocol != PROTO_FTP;
        options.implicit_tls = c.protocol == PROTO_FTPS_IMPLICIT;
        auto server = c.start(options);
        ASSERT_TRUE(server->ok()) << server->error();
        ClientFixture f(c.protocol);
        ASSERT_EQ(connect_to(f, *server, c.protocol), 0) << f.log.all() << server->logs();
        ClientSession& cs = f.client->session;
        EXPECT_EQ(cs.current_remote_folder, "/");

        // The login commands each protocol sends.
        Lines sent = f.log.sent();
        bool tls = c.protocol != PROTO_FTP;
        // AUTH asks for TLS on a connection that began in clear text. An implicit connection is
        // encrypted from its first byte and has no use for it.
        EXPECT_EQ(contains(sent, "AUTH TLS"),
                  c.protocol == PROTO_FTPS_EXPLICIT || c.protocol == PROTO_FTPS_EXPLICIT_CLEAR_DATA);
        // The protocol demands PBSZ before PROT, and with TLS its value is 0. It is therefore
        // expected on implicit connections too.
        EXPECT_EQ(contains(sent, "PBSZ 0"), tls);
        // The data connections are protected on the implicit protocol and on the normal explicit
        // one. The clear-data variant encrypts the control connection and asks for PROT C instead,
        // and the session state has to agree with what was sent.
        EXPECT_EQ(contains(sent, "PROT P"), tls && c.protocol != PROTO_FTPS_EXPLICIT_CLEAR_DATA);
        EXPECT_EQ(contains(sent, "PROT C"), c.protocol == PROTO_FTPS_EXPLICIT_CLEAR_DATA);
        EXPECT_EQ(ftp_state(cs).clear_data, c.protocol == PROTO_FTPS_EXPLICIT_CLEAR_DATA);
        // The log shows that a password was sent but puts a placeholder in its place.
        EXPECT_TRUE(contains(sent, "PASS (hidden)"));

        const std::string root = server->root();
        auto own = [&](auto starter) { return f.run(starter); };
        EXPECT_EQ(own([&] {
                      return client_mkdir(f.client, {ClientFixture::on_complete, 1014, &f}, "made");
                  }),
                  0)
            << f.log.all();
        struct stat st;
        // Looks at the server's own folder on disk, so success does not rest on the reply alone.
        // The relative name was taken from the remote folder "/".
        EXPECT_EQ(stat((root + "/made").c_str(), &st), 0);
        // The folder exists by now, so the server refuses, which this command reports as -1.
        EXPECT_EQ(own([&] { return client_mkdir(f.client, {ClientFixture::on_complete, 1014, &f}, "made"); }), -1);
        EXPECT_EQ(own([&] { return client_cd(f.client, {ClientFixture::on_complete, 1003, &f}, "made"); }), 0);
        EXPECT_EQ(cs.current_remote_folder, "/made");
        EXPECT_EQ(own([&] {
                      return client_cd(f.client, {ClientFixture::on_complete, 1003, &f}, "/no such folder");
                  }),
                  -1);
        // A refused change of folder must not touch the remembered one; relative names in later
        // commands depend on it.
        EXPECT_EQ(cs.current_remote_folder, "/made");
        EXPECT_EQ(own([&] { return client_cd(f.client, {ClientFixture::on_complete, 1003, &f}, ".."); }), 0);
        // The session holds the resolved folder, "/", and not the ".." that was asked for.
        EXPECT_EQ(cs.current_remote_folder, "/");
        EXPECT_EQ(own([&] { return client_pwd(f.client, {ClientFixture::on_complete, 1002, &f}); }), 0);
        EXPECT_EQ(cs.current_remote_folder, "/");

        EXPECT_EQ(own([&] {
                      return client_rename(f.client, {ClientFixture::on_complete, 1018, &f},
                                           {.from = "file.txt", .to = "made/moved.txt"});
                  }),
                  0);
        EXPECT_EQ(testsupport::read_file(root + "/made/moved.txt"), "hello world\n");
        // The first rename took file.txt away, so there is no source left. This refusal completes
        // with 1, where mkdir and cd give -1: a caller that tests for -1 alone would miss it.
        EXPECT_EQ(
            own([&] {
                return client_rename(f.client, {ClientFixture::on_complete, 1018, &f}, {.from = "file.txt", .to = "x"});
            }),
            1);
        // proftpd answers SIZE only in binary mode
        EXPECT_EQ(f.step(ftp_step_type_image), 0);
        // The answer is written to the string that the caller names, which must stay alive until
        // the run is over. It is text: "12" for the eleven characters of "hello world" and the
        // newline.
        EXPECT_EQ(own([&] {
                      return client_get_size(f.client, {ClientFixture::on_complete, 10411, &f}, "/made/moved.txt",
                                             &f.answer);
                  }),
                  0);
        EXPECT_EQ(f.answer, "12");
        // A single step keeps its answer in the call object, so the object is held in a variable
        // here and read after the step has returned.
        auto size_of_old = make_call(RequestCall{"/old.txt", {}});
        EXPECT_EQ(f.step(ftp_step_image_size, size_of_old), 0);
        EXPECT_EQ(answer_of(size_of_old), "4");
        EXPECT_EQ(own([&] {
                      return client_get_mtime(f.client, {ClientFixture::on_complete, 1041, &f}, "/old.txt", &f.answer);
                  }),
                  0);
        // Just the 14 digits from year to second are compared, because a server may append a
        // fraction of a second to an MDTM reply.
        EXPECT_EQ(f.answer.substr(0, 14), "20191213100000");
        EXPECT_EQ(own([&] {
                      return client_custom_command(f.client, {ClientFixture::on_complete, 1035, &f}, "NOOP");
                  }),
                  0);

        // The file goes first, since a server refuses to remove a folder that still holds
        // something.
        EXPECT_EQ(f.step(ftp_step_delete, make_call(PathCall{"/made/moved.txt"})), 0);
        EXPECT_FALSE(testsupport::file_exists(root + "/made/moved.txt"));
        EXPECT_EQ(f.step(ftp_step_rmdir, make_call(PathCall{"/made"})), 0);
        EXPECT_NE(stat((root + "/made").c_str(), &st), 0);

        EXPECT_EQ(own([&] { return client_disconnect(f.client, {ClientFixture::on_complete, 1005, &f}); }), 0);
        // After the disconnect the descriptor is -1, the mark of a closed control connection.
        EXPECT_EQ(f.client->control->fd, -1);
        // Checked at the very end, so it covers the login, the commands and the disconnect
        // together.
        EXPECT_EQ(f.log.all().find(server->password()), std::string::npos);
    }
}

TEST(FtpClientPeers, RefusedAuthNeverFallsBackToClearText) {
    auto server = peers::start_pureftpd({});  // without TLS: every AUTH is refused
    ASSERT_TRUE(server->ok()) << server->error();
    ClientFixture f(PROTO_FTPS_EXPLICIT);
    EXPECT_EQ(connect_to(f, *server, PROTO_FTPS_EXPLICIT), 1);
    // The complete list is compared, so this also proves that no USER or PASS followed: the client
    // tries four forms of AUTH, and once the last is refused the connect ends with 1.
    EXPECT_EQ(f.log.sent(), (Lines{"AUTH TLS", "AUTH TLS-C", "AUTH TLS-P", "AUTH SSL"})) << f.log.all();
}

// A self-signed certificate issued for another name than the one the client uses (a server reached by its
// address) is never trusted on first use; the refusal names the line that trusts it and the file it goes into,
// and once the user has written that line the server is accepted, data connections included.
TEST(FtpClientPeers, CertificateForAnotherNameIsTrustedByTheLineTheUserAdds) {
    for (Starter start : {peers::start_vsftpd, peers::start_proftpd}) {
        peers::FtpOptions options;
        options.explicit_tls = true;
        options.cert_host = "ftp.example.test";
        auto server = start(options);
        ASSERT_TRUE(server->ok()) << server->error();
        SCOPED_TRACE(server->name());
        ClientFixture f(PROTO_FTPS_EXPLICIT);
        const std::string store = f.data_dir() + "/known_certs";
        EXPECT_EQ(connect_to(f, *server, PROTO_FTPS_EXPLICIT), 1);
        // The server's own record is consulted besides the client's log, which could not show a
        // command that was sent without being logged.
        EXPECT_EQ(server->command_log().find("USER"), std::string::npos) << server->command_log();
        EXPECT_EQ(f.log.sent(), Lines{"AUTH TLS"}) << f.log.all();  // USER is neither sent nor logged
        // A refusal leaves no trace: the store is not created, so a second attempt would be
        // refused just the same.
        EXPECT_FALSE(testsupport::file_exists(store));
        const std::string log = f.log.all();
        // The text ends with the opening quote. What follows it up to the next quote is the line
        // to be added, and it is cut out here exactly as a user would copy it.
        const std::string hint = "To trust this certificate, add the line \"";
        const size_t at = log.find(hint);
        ASSERT_NE(at, std::string::npos) << log;
        const size_t begin = at + hint.size(), end = log.find('"', begin);
        const std::string line = log.substr(begin, end - begin);
        // The entry begins with address and port, which ties the trust to this one server.
        // Searching backwards from position 0 is a test for a prefix.
        EXPECT_EQ(line.rfind("127.0.0.1:" + std::to_string(server->port()) + " ", 0), 0u) << line;
        // The 5 counts the closing quote, a space, "to" and another space. The store's full path
        // has to come directly after them.
        EXPECT_EQ(log.substr(end, 5 + store.size()), "\" to " + store) << log;

        testsupport::write_file(store, "# trusted by hand\n" + line + "\n");
        // The same client connects again. The store did not exist when the client was created, so
        // it has to be read for the new connection.
        ASSERT_EQ(connect_to(f, *server, PROTO_FTPS_EXPLICIT), 0) << f.log.all();
        // A download: its data connection shows the same certificate.
        testsupport::TempDir local;
        TransferPairList pairs;
        TransferPair* p = list_append_pair(pairs);
        p->direction = TransferDirection::Download;
        p->remote.full_path = "/file.txt";
        // Both sides of the pair get the name, and the full paths say where each side lies. The
        // pair list belongs to the test and stays alive until the run is over.
        p->remote.name = p->local.name = "file.txt";
        p->local.full_path = local / "file.txt";
        EXPECT_EQ(f.run([&] {
            return client_start_transfer(f.client, {ClientFixture::on_complete, 1013, &f}, pairs,
                                         {.download = DupeRules{}, .upload = DupeRules{}});
        }),
                  0)
            << f.log.all();
        EXPECT_EQ(testsupport::read_file(local / "file.txt"), "hello world\n");
        // Accepting a certificate that is already listed must not add to the store or rewrite it,
        // so the user's own remark is still there.
        EXPECT_EQ(testsupport::read_file(store), "# trusted by hand\n" + line + "\n");
    }
}

TEST(FtpClientPeers, WrongPasswordFailsTheConnect) {
    auto server = peers::start_vsftpd({});
    ASSERT_TRUE(server->ok()) << server->error();
    ClientFixture f(PROTO_FTP);
    // Written out instead of using connect_to, which would send the server's real password.
    EXPECT_EQ(f.run([&] {
        return client_connect(f.client, {ClientFixture::on_complete, 1001, &f},
                              {.host = server->host(),
                               .port = server->port(),
                               .user = server->user(),
                               .password = "not-the-password",
                               .interaction = {}});
    }),
              1);
    // A rejected password is kept out of the log as strictly as a correct one.
    EXPECT_EQ(f.log.all().find("not-the-password"), std::string::npos);
}

TEST(FtpClientPeers, FolderNameWithQuotesIsTakenWhole) {
    for (Starter start : {peers::start_vsftpd, peers::start_proftpd, peers::start_pureftpd}) {
        auto server = start({});
        ASSERT_TRUE(server->ok()) << server->error();
        SCOPED_TRACE(server->name());
        // The server names the current folder between quotes and doubles each quote inside the
        // name, so the reply holds "/say ""hi"" now". A reader that stopped at the first inner
        // quote would remember "/say " and build wrong paths from it.
        const std::string name = "say \"hi\" now";
        ASSERT_EQ(mkdir((server->root() + "/" + name).c_str(), 0777), 0);
        ClientFixture f(PROTO_FTP);
        ASSERT_EQ(connect_to(f, *server, PROTO_FTP), 0) << f.log.all();
        EXPECT_EQ(f.run([&] {
            return client_cd(f.client, {ClientFixture::on_complete, 1003, &f}, name);
        }),
                  0)
            << f.log.all();
        EXPECT_EQ(f.client->session.current_remote_folder, "/" + name) << f.log.all();
    }
}

// Sets the time of `path` on the server and returns the step's status.
int set_time(ClientFixture& f, const std::string& path, const std::string& time) {
    return f.step(ftp_step_set_mtime, make_call(set_time_call(path, time)));
}

// The text is in UTC with the same 14 digits that the FTP commands use, so it compares directly
// with the time that was sent. A file that cannot be read gives an empty string, which equals no
// time.
std::string mtime_text(const std::string& local) {
    struct stat st;
    if (stat(local.c_str(), &st) != 0) return "";
    char buf[32];
    struct tm tm;
    gmtime_r(&st.st_mtime, &tm);
    strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    return buf;
}

TEST(FtpClientPeers, SetTimeUsesMdtmWhereItWorksAndLearnsMfmtWhereItDoesNot) {
    {
        // This server and its client live in an inner scope and are gone before the second server
        // starts.
        auto server = peers::start_vsftpd({});
        ASSERT_TRUE(server->ok()) << server->error();
        ClientFixture f(PROTO_FTP);
        ASSERT_EQ(connect_to(f, *server, PROTO_FTP), 0) << f.log.all();
        EXPECT_EQ(set_time(f, "/file.txt", "20200102030405"), 0) << f.log.all();
        EXPECT_EQ(mtime_text(server->root() + "/file.txt"), "20200102030405");
        // MDTM with a time did the work here, so there was no reason to send MFMT.
        EXPECT_FALSE(contains(f.log.sent(), "MFMT 20200102030405 /file.txt"));
    }
    auto server = peers::start_proftpd({});
    ASSERT_TRUE(server->ok()) << server->error();
    ClientFixture f(PROTO_FTP);
    ASSERT_EQ(connect_to(f, *server, PROTO_FTP), 0) << f.log.all();
    // Rounds 0 to 4 send MDTM first and then MFMT, which sets the time. After these five the
    // client has learned its lesson, and round 5 sends MFMT alone.
    for (int i = 0; i < 6; ++i) {
        // The last digit differs in each round, so a command found in the log belongs to this
        // round and the file's time really has to change. The counter must stay a single digit, or
        // the time would have more than 14.
        std::string time = "2021010203040" + std::to_string(i);
        EXPECT_EQ(set_time(f, "/file.txt", time), 0) << f.log.all();
        EXPECT_EQ(mtime_text(server->root() + "/file.txt"), time);
        Lines sent = f.log.sent();
        EXPECT_EQ(contains(sent, "MDTM " + time + " /file.txt"), i < 5) << i;
        EXPECT_TRUE(contains(sent, "MFMT " + time + " /file.txt")) << i;
    }
    EXPECT_TRUE(ftp_state(f.client->session).use_mfmt);
}

TEST(FtpClientPeers, HashCommands) {
    peers::FtpOptions options;
    options.hash_commands = true;
    auto proftpd = peers::start_proftpd(options);
    ASSERT_TRUE(proftpd->ok()) << proftpd->error();
    ClientFixture f(PROTO_FTP);
    ASSERT_EQ(connect_to(f, *proftpd, PROTO_FTP), 0) << f.log.all();
    auto crc_asked = make_call(RequestCall{"/file.txt", {}});
    ASSERT_EQ(f.step(ftp_step_xcrc, crc_asked), 0) << f.log.all();
    const char* text = "hello world\n";
    char crc[16];
    // The expected value is computed with zlib over the 12 bytes of the text, newline included and
    // terminator left out. It is padded to eight capital hex digits, the form in which the answer
    // is compared.
    snprintf(crc, sizeof crc, "%08lX", crc32(0, reinterpret_cast<const Bytef*>(text), 12));
    EXPECT_EQ(answer_of(crc_asked), crc);
    auto md5_asked = make_call(RequestCall{"/file.txt", {}});
    ASSERT_EQ(f.step(ftp_step_xmd5, md5_asked), 0) << f.log.all();
    EXPECT_EQ(answer_of(md5_asked), "6F5902AC237024BDD0C176CB93063DC4");
    auto sha1_asked = make_call(RequestCall{"/file.txt", {}});
    ASSERT_EQ(f.step(ftp_step_xsha1, sha1_asked), 0) << f.log.all();
    EXPECT_EQ(answer_of(sha1_asked), "22596363B3DE40B06F981FB85D82312E8C0ED511");

    // servers without them refuse with 500, which is -1
    auto vsftpd = peers::start_vsftpd({});
    ASSERT_TRUE(vsftpd->ok()) << vsftpd->error();
    ClientFixture g(PROTO_FTP);
    ASSERT_EQ(connect_to(g, *vsftpd, PROTO_FTP), 0) << g.log.all();
    // No answer is read after a refusal, so the call object need not be kept.
    EXPECT_EQ(g.step(ftp_step_xcrc, make_call(RequestCall{"/file.txt", {}})), -1);
}

}  // namespace
