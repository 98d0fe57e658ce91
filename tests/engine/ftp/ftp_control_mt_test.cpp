// Connect and login against the scripted server: the replies no real server gives.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/ftp/ftp_control.h"
#include "engine/ftp/ftp_state.h"
#include "peers/scripted_server.h"
#include "tests/engine/client/transfer_client_fixture.h"

namespace {

using namespace clienttest;
using peers::Script;
using peers::ScriptedServer;
using Lines = std::vector<std::string>;

const char* const DROPPED = "Network Error - Connection to server was dropped";

// The login tail shared by most scripts: USER, PASS, then the folder query.
Script& login(Script& s, const std::string& pwd_reply = "257 \"/home/bob\" is current\r\n") {
    return s.expect("USER bob")
        .send("331 Password\r\n")
        .expect("PASS secret")
        .send("230 In\r\n")
        .expect("PWD")
        .send(pwd_reply);
}

// The FTPS login: USER, PASS, PBSZ and PROT, then the folder query.
Script& tls_login(Script& s, const std::string& prot, const std::string& pwd_reply = "257 \"/\"\r\n") {
    return s.expect("USER bob")
        .send("331 Password\r\n")
        .expect("PASS secret")
        .send("230 In\r\n")
        .expect("PBSZ 0")
        .send("200 ok\r\n")
        .expect(prot)
        .send("200 ok\r\n")
        .expect("PWD")
        .send(pwd_reply);
}

struct ConnectCase {
    const char* name;
    Protocol protocol;
    std::function<void(Script&)> script;
    int status;
    Lines commands;  // what the server received, in order
};

TEST(FtpConnect, ScriptedRepliesTable) {
    const Lines plain_login = {"USER bob", "PASS secret", "PWD"};
    const ConnectCase cases[] = {
        {"plain login", PROTO_FTP, [](Script& s) { login(s.send("220 Ready\r\n")); }, 0, plain_login},
        {"120 and 220 in one read", PROTO_FTP, [](Script& s) { login(s.send("120 Soon\r\n220 Ready\r\n")); }, 0,
         plain_login},
        {"120 alone, 220 later", PROTO_FTP,
         [](Script& s) { login(s.send("120 Soon\r\n").pause(std::chrono::milliseconds(200)).send("220 Ready\r\n")); },
         0, plain_login},
        {"multi-line greeting byte by byte", PROTO_FTP,
         [](Script& s) { login(s.send_bytewise("220-Welcome\r\n230 not the end\r\n220 Ready\r\n")); }, 0, plain_login},
        {"greeting refused", PROTO_FTP, [](Script& s) { s.send("421 Too many users\r\n"); }, 1, {}},
        {"USER answered 230",
         PROTO_FTP,
         [](Script& s) {
             s.send("220 Ready\r\n").expect("USER bob").send("230 In\r\n").expect("PWD").send("257 \"/\"\r\n");
         },
         0,
         {"USER bob", "PWD"}},
        {"PASS answered 332 asks for the account",
         PROTO_FTP,
         [](Script& s) {
             s.send("220 Ready\r\n")
                 .expect("USER bob")
                 .send("331 Password\r\n")
                 .expect("PASS secret")
                 .send("332 Account\r\n")
                 .expect("ACCT ")
                 .send("230 In\r\n")
                 .expect("PWD")
                 .send("257 \"/\"\r\n");
         },
         0,
         {"USER bob", "PASS secret", "ACCT ", "PWD"}},
        {"wrong password",
         PROTO_FTP,
         [](Script& s) {
             s.send("220 Ready\r\n")
                 .expect("USER bob")
                 .send("331 Password\r\n")
                 .expect("PASS secret")
                 .send("530 No\r\n");
         },
         1,
         {"USER bob", "PASS secret"}},
        {"PWD without quotes fails the connect", PROTO_FTP,
         [](Script& s) { login(s.send("220 Ready\r\n"), "257 /home/bob\r\n"); }, 1, plain_login},
        {"every AUTH refused",
         PROTO_FTPS_EXPLICIT,
         [](Script& s) {
             s.send("220 Ready\r\n")
                 .expect("AUTH TLS")
                 .send("504 No\r\n")
                 .expect("AUTH TLS-C")
                 .send("504 No\r\n")
                 .expect("AUTH TLS-P")
                 .send("504 No\r\n")
                 .expect("AUTH SSL")
                 .send("504 No\r\n");
         },
         1,
         {"AUTH TLS", "AUTH TLS-C", "AUTH TLS-P", "AUTH SSL"}},
        {"TLS-P accepted under clear data protects the data",
         PROTO_FTPS_EXPLICIT_CLEAR_DATA,
         [](Script& s) {
             s.send("220 Ready\r\n")
                 .expect("AUTH TLS")
                 .send("500 No\r\n")
                 .expect("AUTH TLS-C")
                 .send("500 No\r\n")
                 .expect("AUTH TLS-P")
                 .send("234 Go\r\n")
                 .start_tls();
             tls_login(s, "PROT P");
         },
         0,
         {"AUTH TLS", "AUTH TLS-C", "AUTH TLS-P", "USER bob", "PASS secret", "PBSZ 0", "PROT P", "PWD"}},
        {"AUTH SSL answered 334",
         PROTO_FTPS_EXPLICIT_CLEAR_DATA,
         [](Script& s) {
             s.send("220 Ready\r\n")
                 .expect("AUTH TLS")
                 .send("500 No\r\n")
                 .expect("AUTH TLS-C")
                 .send("500 No\r\n")
                 .expect("AUTH TLS-P")
                 .send("500 No\r\n")
                 .expect("AUTH SSL")
                 .send("334 Go\r\n")
                 .start_tls();
             tls_login(s, "PROT P");
         },
         0,
         {"AUTH TLS", "AUTH TLS-C", "AUTH TLS-P", "AUTH SSL", "USER bob", "PASS secret", "PBSZ 0", "PROT P", "PWD"}},
        {"FTPS login answered 230 at USER still sets the protection",
         PROTO_FTPS_EXPLICIT,
         [](Script& s) {
             s.send("220 Ready\r\n")
                 .expect("AUTH TLS")
                 .send("234 Go\r\n")
                 .start_tls()
                 .expect("USER bob")
                 .send("230 In\r\n")
                 .expect("PBSZ 0")
                 .send("200 ok\r\n")
                 .expect("PROT P")
                 .send("200 ok\r\n")
                 .expect("PWD")
                 .send("257 \"/\"\r\n");
         },
         0,
         {"AUTH TLS", "USER bob", "PBSZ 0", "PROT P", "PWD"}},
        {"implicit TLS sends no AUTH",
         PROTO_FTPS_IMPLICIT,
         [](Script& s) {
             s.start_tls()
                 .send("220 Ready\r\n")
                 .expect("USER bob")
                 .send("331 Password\r\n")
                 .expect("PASS secret")
                 .send("230 In\r\n")
                 .expect("PBSZ 0")
                 .send("200 ok\r\n")
                 .expect("PROT P")
                 .send("200 ok\r\n")
                 .expect("PWD")
                 .send("257 \"/\"\r\n");
         },
         0,
         {"USER bob", "PASS secret", "PBSZ 0", "PROT P", "PWD"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        c.script(script);
        ScriptedServer server(script);
        ClientFixture f(c.protocol);
        ASSERT_NE(f.client, nullptr);
        EXPECT_EQ(f.connect(server.port()), c.status) << f.log.all();
        if (c.status == 0) {
            EXPECT_EQ(server.error(), "") << f.log.all();
        }
        EXPECT_EQ(server.received(), c.commands) << f.log.all();
        EXPECT_EQ(f.log.all().find("secret"), std::string::npos) << f.log.all();
    }
}

TEST(FtpConnect, FolderAndDataProtectionAfterLogin) {
    Script s;
    s.send("220 Ready\r\n").expect("AUTH TLS").send("234 Go\r\n").start_tls();
    tls_login(s, "PROT C", "257 \"/srv/ftp\" is current\r\n");
    ScriptedServer server(s);
    ClientFixture f(PROTO_FTPS_EXPLICIT_CLEAR_DATA);
    EXPECT_EQ(f.client->session.current_remote_folder, "");
    ASSERT_EQ(f.connect(server.port()), 0) << f.log.all();
    EXPECT_EQ(f.client->session.current_remote_folder, "/srv/ftp");
    EXPECT_TRUE(ftp_state(f.client->session).clear_data);
    EXPECT_FALSE(ftp_state(f.client->session).auth_protects_data);
    EXPECT_EQ(ftp_state(f.client->session).control_local_address, "127.0.0.1");
    EXPECT_GT(ftp_state(f.client->session).control_local_port, 0);
    EXPECT_TRUE(f.log.has(LOG_SENT, "PASS (hidden)")) << f.log.all();
    EXPECT_TRUE(f.log.has(LOG_RECEIVED, "257 \"/srv/ftp\" is current")) << f.log.all();
}

TEST(FtpConnect, BrokenServersFailWithTheDroppedText) {
    const std::function<void(Script&)> scripts[] = {
        // closes during login
        [](Script& s) { s.send("220 Ready\r\n").expect("USER bob").close(); },
        // closes in the middle of a reply
        [](Script& s) { s.send("220 Ready\r\n").expect("USER bob").send("331 Pass").close(); },
        // answers garbage and then nothing
        [](Script& s) { s.send("220 Ready\r\n").expect("USER bob").send("hello?\r\n").stall(); },
        // never answers at all
        [](Script& s) { s.stall(); },
        // drops the TLS connection in the handshake
        [](Script& s) {
            s.send("220 Ready\r\n").expect("AUTH TLS").send("234 Go\r\n").send("not TLS at all\r\n").stall();
        },
    };
    for (size_t i = 0; i < std::size(scripts); ++i) {
        SCOPED_TRACE(i);
        Script script;
        scripts[i](script);
        ScriptedServer server(script);
        ClientFixture f(PROTO_FTPS_EXPLICIT, 1500);
        EXPECT_EQ(f.connect(server.port()), 1) << f.log.all();
        EXPECT_TRUE(f.log.has(LOG_ERROR, DROPPED) || f.log.all().find("TLS") != std::string::npos) << f.log.all();
        EXPECT_FALSE(client_busy(f.client));
    }
}

// A reply that comes after the wait limit has ended its command is never read as the answer to the next one:
// the control connection is closed when a command fails on it, and later operations find it not connected.
TEST(FtpConnect, LateReplyIsNeverTakenForTheNextAnswer) {
    Script s;
    login(s.send("220 Ready\r\n"))
        .expect("PWD")
        .pause(std::chrono::milliseconds(2500))
        .send("257 \"/late\"\r\n")
        .stall();
    ScriptedServer server(s);
    ClientFixture f(PROTO_FTP, 1000);
    ASSERT_EQ(f.connect(server.port()), 0) << f.log.all();
    EXPECT_EQ(f.run([&] { return client_pwd(f.client, {ClientFixture::on_complete, 1003, &f}); }), 1);
    EXPECT_TRUE(f.log.has(LOG_ERROR, DROPPED)) << f.log.all();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // the late reply is sent now
    EXPECT_EQ(f.run([&] {
        return client_cd(f.client, {ClientFixture::on_complete, 1004, &f}, "/x");
    }),
              -100)
        << "refused: not connected";
    EXPECT_TRUE(f.log.has(LOG_ERROR, "ERROR: Not connected to a server")) << f.log.all();
    EXPECT_EQ(client_remote_folder(f.client), "/home/bob");
}

TEST(FtpConnect, ChangedCertificateGetsNoCredentials) {
    Script s;
    s.send("220 Ready\r\n").expect("AUTH TLS").send("234 Go\r\n").start_tls().stall();
    ScriptedServer server(s);
    ClientFixture f(PROTO_FTPS_EXPLICIT);
    testsupport::write_file(f.data_dir() + "/known_certs",
                            "127.0.0.1:" + std::to_string(server.port()) + " " + std::string(64, 'a') + "\n");
    EXPECT_EQ(f.connect(server.port()), 1);
    EXPECT_EQ(server.received(), Lines{"AUTH TLS"});
    EXPECT_EQ(f.log.sent(), Lines{"AUTH TLS"}) << f.log.all();
    EXPECT_NE(f.log.all().find("has changed"), std::string::npos) << f.log.all();
}

TEST(FtpConnect, ReplyThatNeverEndsIsRefusedOnceItIsTooLong) {
    std::string endless;
    while (endless.size() <= 70000) endless += "220-and more\r\n";
    Script s;
    s.send(endless).stall();
    ScriptedServer server(s);
    ClientFixture f(PROTO_FTP);
    EXPECT_EQ(f.connect(server.port()), 1);
    EXPECT_TRUE(f.log.has(LOG_ERROR, "Network Error - The server's reply is too long")) << f.log.all().substr(0, 500);
}

TEST(FtpConnect, RefusedConnectionFails) {
    int port;
    {
        Script s;
        ScriptedServer server(s);  // a port that was free a moment ago
        port = server.port();
    }
    ClientFixture f(PROTO_FTP);
    EXPECT_EQ(f.connect(port), 1);
    EXPECT_NE(f.log.all().find("Cannot connect"), std::string::npos) << f.log.all();
}

TEST(FtpConnect, LineBreakInNameIsRefusedBeforeItIsSent) {
    for (const char* user : {"bob\r\nDELE x", "bob\nx", "bob\rx"}) {
        Script s;
        s.send("220 Ready\r\n");
        ScriptedServer server(s);
        ClientFixture f(PROTO_FTP);
        EXPECT_EQ(f.connect(server.port(), user), 1);
        EXPECT_TRUE(server.received().empty());
        EXPECT_EQ(server.error(), "");
    }
    // the same for a password given through the interaction callback
    Script s;
    s.send("220 Ready\r\n").expect("USER bob").send("331 Password\r\n");
    ScriptedServer server(s);
    ClientFixture f(PROTO_FTP);
    auto interaction = [](int kind, std::string& text, int) {
        if (kind == INTERACT_PASSWORD) text = "pw\r\nDELE important";
    };
    EXPECT_EQ(f.connect(server.port(), "bob", "secret", interaction), 1);
    EXPECT_EQ(server.received(), Lines{"USER bob"});
    EXPECT_EQ(f.log.all().find("important"), std::string::npos) << f.log.all();
}

TEST(FtpConnect, InteractionCallbackSeesGreetingAndFillsNames) {
    Script s;
    s.send("220 Hello there\r\n")
        .expect("USER typed")
        .send("331 Password\r\n")
        .expect("PASS typed-pw")
        .send("230 In\r\n")
        .expect("PWD")
        .send("257 \"/\"\r\n");
    ScriptedServer server(s);
    ClientFixture f(PROTO_FTP);
    std::vector<std::string> seen;
    auto interaction = [&seen](int kind, std::string& text, int flag) {
        seen.push_back(std::to_string(kind) + ":" + std::to_string(flag) + ":" + text);
        if (kind == INTERACT_USER) text = "typed";
        if (kind == INTERACT_PASSWORD) text = "typed-pw";
    };
    ASSERT_EQ(f.connect(server.port(), "", "", interaction), 0) << f.log.all();
    EXPECT_EQ(seen, (Lines{"1:0:220 Hello there\r\n", "2:0:", "3:0:"}));
    EXPECT_FALSE(f.client->session.interaction);  // cleared when the connect completed
    EXPECT_EQ(f.log.all().find("typed-pw"), std::string::npos);
}

}  // namespace
