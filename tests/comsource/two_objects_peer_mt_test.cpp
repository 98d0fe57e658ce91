// Two automation objects used on two threads at once against one server: each waits for its own
// operations while either thread may run the other's finished steps, and each keeps its own log file and its
// own client certificate.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <latch>
#include <thread>

#include "automation_client.h"
#include "peers/ftp_servers.h"
#include "peers/tls_cert.h"
#include "support/temp_dir.h"

using namespace com;
using namespace comtest;

namespace {

// A new object that logs into `log` and logs in to the server (once connected).
Dispatch object_for(const peers::FtpServer& server, const std::string& log) {
    Dispatch a = create_automation();
    if (!a) return a;
    a.put("ConsoleLog", Var::b(false));
    a.call("SetLogFile", {log});
    a.put("Host", server.host());
    a.put("User", server.user());
    a.put("Pass", server.password());
    return a;
}

// Lists the remote folder and downloads file.txt as copyN.txt: true when both worked.
bool list_and_fetch(const Dispatch& a, int round) {
    Dispatch list(a.get("FTPGetList", {"remote"}).value.dispatch(), true);
    bool ok = a.ok("IsFTPSuccess") && list && list.get("Count").value.v.lVal > 3;
    a.call("FTPDownload", {"file", "file.txt", "copy" + std::to_string(round) + ".txt"});
    return ok && a.ok("IsFTPSuccess");
}

}  // namespace

TEST(TwoObjects, WorkAtOnceOnTwoThreadsWithTheirOwnLogs) {
    auto server = peers::start_vsftpd();
    ASSERT_TRUE(server->ok()) << server->error();
    testsupport::TempDir dirs[2];
    bool listed[2] = {false, false};
    auto work = [&](int k) {
        Dispatch a = object_for(*server, dirs[k] / "own.log");
        if (!a) return;
        a.call("FTPConnect", {Var::u(static_cast<std::uint32_t>(server->port()))});
        if (!a.ok("IsFTPSuccess")) return;
        a.call("FTPSetPath", {"local", dirs[k].path()});
        bool all = true;
        for (int round = 0; round < 5; ++round) all = list_and_fetch(a, round) && all;
        a.call("FTPDisconnect");
        listed[k] = all;
    };
    std::thread one(work, 0), two(work, 1);
    one.join();
    two.join();
    EXPECT_TRUE(listed[0]);
    EXPECT_TRUE(listed[1]);
    for (int k = 0; k < 2; ++k) {
        std::string own = testsupport::read_file(dirs[k] / "own.log");
        EXPECT_NE(own.find("Local  path: " + dirs[k].path()), std::string::npos) << own;
        EXPECT_EQ(own.find("Local  path: " + dirs[1 - k].path()), std::string::npos) << own;
        EXPECT_EQ(testsupport::read_file(dirs[k] / "copy4.txt"), "hello world\n");
    }
}

// Both objects load a client certificate, then connect over FTPS at the same time. The servers trust only the
// first certificate (whose key is protected by a passphrase): the first object lists and downloads over
// protected data connections, and after a reconnect still shows its certificate without the passphrase being
// given again; the second is turned away. A certificate set for the whole process would let both in, or neither.
TEST(TwoObjects, ShowTheirOwnClientCertificatesAtOnce) {
    testsupport::TempDir data, certs[2];
    ::setenv("TARVO_DATA_DIR", data.path().c_str(), 1);  // the servers' certificates are recorded here
    peers::TlsCert cert[2] = {peers::make_self_signed_cert(certs[0].path()),
                              peers::make_self_signed_cert(certs[1].path())};
    ASSERT_TRUE(cert[0].ok() && cert[1].ok()) << cert[0].error << cert[1].error;
    const std::string protected_key = certs[0] / "protected.pem";
    int status = 1;
    testsupport::run_output(
        "openssl", {"pkey", "-in", cert[0].key_file, "-out", protected_key, "-aes256", "-passout", "pass:first secret"},
        &status);
    ASSERT_EQ(status, 0);
    const std::string keys[2] = {protected_key, cert[1].key_file};
    const char* passphrases[2] = {"first secret", ""};

    peers::FtpOptions options;
    options.explicit_tls = true;
    options.client_ca_file = cert[0].cert_file;
    for (auto start : {peers::start_vsftpd, peers::start_proftpd}) {
        auto server = start(options);
        ASSERT_TRUE(server->ok()) << server->error();
        testsupport::TempDir dirs[2];
        bool connected[2] = {false, false}, worked[2] = {false, false};
        std::latch loaded(2);
        auto work = [&](int k) {
            Dispatch a = object_for(*server, dirs[k] / "own.log");
            if (a) a.call("CertLoad", {cert[k].cert_file, keys[k], passphrases[k]});
            loaded.arrive_and_wait();
            if (!a) return;
            const Var port = Var::u(static_cast<std::uint32_t>(server->port()));
            a.call("FTPConnectSSL", {port});
            connected[k] = a.ok("IsFTPSuccess");
            if (!connected[k]) return;
            a.call("FTPSetPath", {"local", dirs[k].path()});
            bool all = list_and_fetch(a, 0);
            a.call("FTPDisconnect");
            a.call("FTPConnectSSL", {port});
            if (!a.ok("IsFTPSuccess")) return;
            a.call("FTPSetPath", {"local", dirs[k].path()});  // a new connection starts in the start folder
            all = list_and_fetch(a, 1) && all;
            a.call("FTPDisconnect");
            worked[k] = all;
        };
        std::thread one(work, 0), two(work, 1);
        one.join();
        two.join();
        EXPECT_TRUE(connected[0] && worked[0]) << server->name() << "\n"
                                               << testsupport::read_file(dirs[0] / "own.log") << server->logs();
        EXPECT_TRUE(testsupport::file_exists(dirs[0] / "copy1.txt") &&
                    testsupport::read_file(dirs[0] / "copy1.txt") == "hello world\n")
            << server->name();
        EXPECT_FALSE(connected[1]) << server->name() << "\n" << testsupport::read_file(dirs[1] / "own.log");
    }
}
