// Proves the FTP/FTPS test servers with an independent client (curl): each server in each mode
// logs in the test account, lists, takes an upload and serves a download.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "peers/ftp_servers.h"
#include "peers/test_user.h"
#include "support/temp_dir.h"

namespace {

using peers::FtpOptions;
using peers::FtpServer;

// Picks the flags and the URL that curl() uses; it does not configure the server. A case must
// therefore name the mode that matches the TLS fields of its own FtpOptions.
enum class Mode { plain, explicit_tls, implicit_tls };

// One row of the test matrix. The server is started through `start` inside the test body, so
// building the table launches nothing.
struct ServerCase {
    const char* label;
    std::function<std::unique_ptr<FtpServer>(const FtpOptions&)> start;
    FtpOptions options;
    Mode mode;
};

// gtest finds this by argument-dependent lookup and prints the label when a case fails, instead of
// a dump of the object's bytes.
void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.label; }

struct Curl {
    // Starts at -1 so that a run which never stores an exit status cannot pass for curl's success
    // value 0.
    int status = -1;
    std::string out;
};

// Runs curl against `path` on the server, logged in as the test account, in the case's mode.
Curl curl(const FtpServer& s, Mode mode, const std::string& path, std::vector<std::string> extra = {}) {
    // The 30 second limit turns a transfer that hangs into a failed status, so the test run goes
    // on.
    std::vector<std::string> argv{"curl", "-s", "--max-time", "30", "-u", s.user() + ":" + s.password()};
    // The server's own certificate is given as the trusted authority, because curl's default store
    // would not vouch for it.
    if (mode != Mode::plain) argv.insert(argv.end(), {"--cacert", s.cert_file()});
    // Makes curl fail when TLS cannot be negotiated rather than go on in the clear, so a passing
    // explicit case shows that encryption was in use.
    if (mode == Mode::explicit_tls) argv.push_back("--ssl-reqd");
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(s.url(mode == Mode::implicit_tls) + path);
    Curl r;
    r.out = testsupport::run_output(argv, &r.status);
    return r;
}

// The fixture holds no state: each parameter starts its own server in the test body, and the
// unique_ptr there releases it at the end.
class FtpServerModes : public ::testing::TestWithParam<ServerCase> {};

TEST_P(FtpServerModes, ServesListUploadAndDownload) {
    const ServerCase& c = GetParam();
    auto server = c.start(c.options);
    ASSERT_TRUE(server->ok()) << server->error();
    const FtpServer& s = *server;

    // With --list-only curl asks for bare names (NLST); the second listing below uses the long
    // LIST form, which also carries dates and link targets.
    Curl names = curl(s, c.mode, "/", {"--list-only"});
    ASSERT_EQ(names.status, 0) << names.out << s.logs();
    for (const char* name : {"file.txt", "sub", "name with spaces.txt", "arrow -> name.txt", "linkdir", "empty dir"})
        EXPECT_NE(names.out.find(name), std::string::npos) << name << " missing from\n" << names.out;

    Curl listing = curl(s, c.mode, "/");
    ASSERT_EQ(listing.status, 0) << s.logs();
    EXPECT_NE(listing.out.find("linkfile -> file.txt"), std::string::npos) << listing.out;
    // A year directly before the name is how an ls-style line shows an old file; a recent one
    // would have a time of day there.
    EXPECT_NE(listing.out.find("2019 old.txt"), std::string::npos) << listing.out;

    testsupport::TempDir local;
    // CRLF and a bare LF are mixed so that a transfer converting line ends in either direction
    // would change the bytes and be noticed.
    testsupport::write_file(local / "up.txt", "uploaded\r\nbytes\n");
    Curl up = curl(s, c.mode, "/sub/up.txt", {"-T", local / "up.txt"});
    ASSERT_EQ(up.status, 0) << s.logs();
    // Read straight from the server's folder on disk, so the check does not depend on the download
    // path tested further down.
    EXPECT_EQ(testsupport::read_file(s.root() + "/sub/up.txt"), "uploaded\r\nbytes\n");
    struct stat st {};
    ASSERT_EQ(stat((s.root() + "/sub/up.txt").c_str(), &st), 0);
    // The owner shows that the server wrote the file as the test account and not as the user it
    // was started under.
    EXPECT_EQ(st.st_uid, peers::test_user().uid);

    Curl passive = curl(s, c.mode, "/file.txt");
    EXPECT_EQ(passive.status, 0);
    EXPECT_EQ(passive.out, "hello world\n");
    if (c.mode == Mode::plain) {
        // Active mode (the server connects back). curl hangs on TLS over active data connections,
        // so it is proved here in the clear only.
        Curl active = curl(s, c.mode, "/sub/inner.txt", {"--ftp-port", "127.0.0.1"});
        EXPECT_EQ(active.status, 0) << s.logs();
        EXPECT_EQ(active.out, "inner\n");

        // A server without TLS must refuse AUTH, so a client that insists on TLS fails.
        Curl tls = curl(s, Mode::plain, "/", {"--ssl-reqd", "--list-only"});
        EXPECT_NE(tls.status, 0) << tls.out;
    }
}

std::unique_ptr<FtpServer> vsftpd(const FtpOptions& o) { return peers::start_vsftpd(o); }
std::unique_ptr<FtpServer> proftpd(const FtpOptions& o) { return peers::start_proftpd(o); }
std::unique_ptr<FtpServer> pureftpd(const FtpOptions& o) { return peers::start_pureftpd(o); }

// gtest requires parameter names to be unique and made of letters, digits and underscores, so
// labels must keep to that. They end the full test name, as in
// AllServers/FtpServerModes.ServesListUploadAndDownload/vsftpd_plain.
INSTANTIATE_TEST_SUITE_P(
    AllServers, FtpServerModes,
    ::testing::Values(
        ServerCase{"vsftpd_plain", vsftpd, {}, Mode::plain},
        ServerCase{"vsftpd_explicit", vsftpd, {.explicit_tls = true}, Mode::explicit_tls},
        ServerCase{"vsftpd_implicit", vsftpd, {.implicit_tls = true, .require_ssl_reuse = false}, Mode::implicit_tls},
        ServerCase{"proftpd_plain", proftpd, {}, Mode::plain},
        ServerCase{"proftpd_explicit", proftpd, {.explicit_tls = true}, Mode::explicit_tls},
        ServerCase{"proftpd_implicit", proftpd, {.implicit_tls = true, .require_ssl_reuse = false}, Mode::implicit_tls},
        ServerCase{"pureftpd_tls_off", pureftpd, {}, Mode::plain},
        ServerCase{"pureftpd_explicit", pureftpd, {.explicit_tls = true}, Mode::explicit_tls}),
    [](const ::testing::TestParamInfo<ServerCase>& param_info) { return std::string(param_info.param.label); });

TEST(FtpServers, ProftpdAnswersHashCommandsOnlyWithDigestModule) {
    auto with = peers::start_proftpd({.hash_commands = true});
    ASSERT_TRUE(with->ok()) << with->error();
    // -Q sends raw commands ahead of the transfer, and -v with --stderr - puts the control
    // dialogue into the captured output, where server replies start with "< ".
    Curl r = curl(*with, Mode::plain, "/file.txt",
                  {"-v", "--stderr", "-", "-Q", "XCRC file.txt", "-Q", "XMD5 file.txt", "-Q", "XSHA1 file.txt"});
    EXPECT_EQ(r.status, 0) << r.out;
    // The three expected values are the CRC-32, MD5 and SHA-1 of the 12 bytes "hello world\n", in
    // upper-case hex.
    EXPECT_NE(r.out.find("< 250 AF083B2D"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("< 250 6F5902AC237024BDD0C176CB93063DC4"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("< 250 22596363B3DE40B06F981FB85D82312E8C0ED511"), std::string::npos) << r.out;

    auto without = peers::start_proftpd();
    ASSERT_TRUE(without->ok()) << without->error();
    Curl refused = curl(*without, Mode::plain, "/file.txt", {"-v", "--stderr", "-", "-Q", "XCRC file.txt"});
    // curl gives up with an error when a -Q command is refused, so the missing command shows in
    // the status as well as in the 500 reply.
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.out.find("< 500"), std::string::npos) << refused.out;
}

TEST(FtpServers, ProftpdResumesUploadsOnlyWithStoreRestart) {
    testsupport::TempDir local;
    testsupport::write_file(local / "tail.txt", "tail\n");
    for (bool allowed : {true, false}) {
        // Each round starts a new server, and both expectations below count on file.txt holding
        // its original text at that point.
        auto s = peers::start_proftpd({.allow_store_restart = allowed});
        ASSERT_TRUE(s->ok()) << s->error();
        // "+" sends REST right before STOR.
        Curl r =
            curl(*s, Mode::plain, "/file.txt", {"-v", "--stderr", "-", "-Q", "+REST 12", "-T", local / "tail.txt"});
        std::string content = testsupport::read_file(s->root() + "/file.txt");
        if (allowed) {
            EXPECT_EQ(r.status, 0) << r.out;
            // REST 12 is the length of "hello world\n", so the 5 uploaded bytes land right behind
            // it and the file grows to 17 bytes.
            EXPECT_EQ(content, "hello world\ntail\n");
        } else {
            EXPECT_NE(r.status, 0) << r.out;
            // The refused REST ends the run before STOR is sent; a STOR without the offset would
            // have replaced the text with the tail.
            EXPECT_EQ(content, "hello world\n");
        }
    }
}

TEST(FtpServers, BigSparseFileReportsItsFullSize) {
    auto s = peers::start_vsftpd({.big_sparse_file = true});
    ASSERT_TRUE(s->ok()) << s->error();
    // -I asks for the file's details only, so the size is checked without moving the content.
    Curl head = curl(*s, Mode::plain, "/big.bin", {"-I"});
    EXPECT_EQ(head.status, 0);
    EXPECT_NE(head.out.find("Content-Length: " + std::to_string(peers::kBigFileSize)), std::string::npos) << head.out;
}

TEST(FtpServers, StoppedWithTheirObject) {
    // Copied out of the server object because it is gone by the time the ports are probed again.
    int port = 0, implicit_port = 0;
    {
        auto s = peers::start_vsftpd({.implicit_tls = true});
        ASSERT_TRUE(s->ok()) << s->error();
        port = s->port();
        implicit_port = s->implicit_port();
        // Proves that the port did answer while the server lived; without this the refusals below
        // could pass for a port that never opened.
        ASSERT_TRUE(peers::wait_for_port(implicit_port, std::chrono::seconds(1)));
    }
    EXPECT_FALSE(peers::wait_for_port(port, std::chrono::milliseconds(200)));
    EXPECT_FALSE(peers::wait_for_port(implicit_port, std::chrono::milliseconds(200)));
}

}  // namespace
