// FTP command steps and the protocol-neutral starters against the scripted server.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/ftp/ftp_commands.h"
#include "engine/ftp/ftp_state.h"
#include "peers/scripted_server.h"
#include "tests/engine/client/transfer_client_fixture.h"

namespace {

using namespace clienttest;
using peers::Script;
using peers::ScriptedServer;
using Lines = std::vector<std::string>;

// A server that has logged the client in (plain FTP, folder "/home/bob"); the test adds what follows.
Script logged_in() { return ftp_login_script(); }

// A connected client and its server, running `script` after the login.
struct Session {
    ScriptedServer server;
    ClientFixture f;
    explicit Session(const Script& script, Protocol protocol = PROTO_FTP) : server(script), f(protocol) {
        EXPECT_EQ(f.connect(server.port()), 0) << f.log.all();
    }
    // The commands received after the login.
    Lines after_login() {
        Lines all = server.received();
        return Lines(all.begin() + std::min<size_t>(3, all.size()), all.end());
    }
};

struct StarterCase {
    const char* name;
    std::function<int(ClientFixture&)> start;
    std::function<void(Script&)> replies;
    int status;
    Lines commands;
    std::function<void(ClientFixture&)> check;
};

TEST(FtpCommands, StartersSendTheirCommandsAndMapReplies) {
    const StarterCase cases[] = {
        {"cd relative, the folder is the server's answer",
         [](ClientFixture& f) {
             return client_cd(f.client, {ClientFixture::on_complete, 1003, &f}, "sub dir");
         },
         [](Script& s) {
             s.expect("CWD /home/bob/sub dir").send("250 ok\r\n").expect("PWD").send("257 \"/real/sub dir\"\r\n");
         },
         0,
         {"CWD /home/bob/sub dir", "PWD"},
         [](ClientFixture& f) { EXPECT_EQ(f.client->session.current_remote_folder, "/real/sub dir"); }},
        {"cd refused leaves the folder",
         [](ClientFixture& f) {
             return client_cd(f.client, {ClientFixture::on_complete, 1003, &f}, "/missing");
         },
         [](Script& s) { s.expect("CWD /missing").send("550 No such folder\r\n"); },
         -1,
         {"CWD /missing"},
         [](ClientFixture& f) { EXPECT_EQ(f.client->session.current_remote_folder, "/home/bob"); }},
        {"cd with a backslash path",
         [](ClientFixture& f) {
             return client_cd(f.client, {ClientFixture::on_complete, 1003, &f}, "a\\b\\");
         },
         [](Script& s) {
             s.expect("CWD /home/bob/a/b").send("250 ok\r\n").expect("PWD").send("257 \"/home/bob/a/b\"\r\n");
         },
         0,
         {"CWD /home/bob/a/b", "PWD"},
         nullptr},
        {"mkdir",
         [](ClientFixture& f) {
             return client_mkdir(f.client, {ClientFixture::on_complete, 1014, &f}, "new");
         },
         [](Script& s) { s.expect("MKD /home/bob/new").send("257 \"/home/bob/new\" created\r\n"); },
         0,
         {"MKD /home/bob/new"},
         nullptr},
        {"mkdir refused",
         [](ClientFixture& f) {
             return client_mkdir(f.client, {ClientFixture::on_complete, 1014, &f}, "/x");
         },
         [](Script& s) { s.expect("MKD /x").send("550 exists\r\n"); },
         -1,
         {"MKD /x"},
         nullptr},
        {"rename, RNFR answered 350",
         [](ClientFixture& f) {
             return client_rename(f.client, {ClientFixture::on_complete, 1018, &f},
                                  {.from = "a.txt", .to = "/t/b.txt"});
         },
         [](Script& s) {
             s.expect("RNFR /home/bob/a.txt").send("350 ready\r\n").expect("RNTO /t/b.txt").send("250 ok\r\n");
         },
         0,
         {"RNFR /home/bob/a.txt", "RNTO /t/b.txt"},
         nullptr},
        {"rename refused at RNFR",
         [](ClientFixture& f) {
             return client_rename(f.client, {ClientFixture::on_complete, 1018, &f}, {.from = "a", .to = "b"});
         },
         [](Script& s) { s.expect("RNFR /home/bob/a").send("550 no\r\n"); },
         1,
         {"RNFR /home/bob/a"},
         nullptr},
        {"size keeps the name as given",
         [](ClientFixture& f) {
             return client_get_size(f.client, {ClientFixture::on_complete, 10411, &f}, "f.bin", &f.answer);
         },
         [](Script& s) { s.expect("SIZE f.bin").send("213 5368709123\r\n"); },
         0,
         {"SIZE f.bin"},
         [](ClientFixture& f) { EXPECT_EQ(f.answer, "5368709123"); }},
        {"size answered 213 with no value",
         [](ClientFixture& f) {
             return client_get_size(f.client, {ClientFixture::on_complete, 10411, &f}, "f", &f.answer);
         },
         [](Script& s) { s.expect("SIZE f").send("213 \r\n"); },
         1,
         {"SIZE f"},
         [](ClientFixture& f) { EXPECT_EQ(f.answer, ""); }},
        {"mtime",
         [](ClientFixture& f) {
             return client_get_mtime(f.client, {ClientFixture::on_complete, 1041, &f}, "/f", &f.answer);
         },
         [](Script& s) { s.expect("MDTM /f").send("213 20240131235959.123\r\n"); },
         0,
         {"MDTM /f"},
         [](ClientFixture& f) { EXPECT_EQ(f.answer, "20240131235959.123"); }},
        {"mtime refused",
         [](ClientFixture& f) {
             return client_get_mtime(f.client, {ClientFixture::on_complete, 1041, &f}, "/f", &f.answer);
         },
         [](Script& s) { s.expect("MDTM /f").send("550 no\r\n"); },
         1,
         {"MDTM /f"},
         [](ClientFixture& f) { EXPECT_EQ(f.answer, ""); }},
        {"custom command answered 331",
         [](ClientFixture& f) {
             return client_custom_command(f.client, {ClientFixture::on_complete, 1035, &f}, "SITE CHMOD 644 f");
         },
         [](Script& s) { s.expect("SITE CHMOD 644 f").send("331 more\r\n"); },
         0,
         {"SITE CHMOD 644 f"},
         nullptr},
        {"custom command answered 421",
         [](ClientFixture& f) {
             return client_custom_command(f.client, {ClientFixture::on_complete, 1035, &f}, "NOOP");
         },
         [](Script& s) { s.expect("NOOP").send("421 closing\r\n"); },
         1,
         {"NOOP"},
         nullptr},
        {"custom command with a line break is not sent",
         [](ClientFixture& f) {
             return client_custom_command(f.client, {ClientFixture::on_complete, 1035, &f}, "NOOP\r\nDELE x");
         },
         [](Script&) {},
         1,
         {},
         nullptr},
        {"cd with a line break is not sent",
         [](ClientFixture& f) {
             return client_cd(f.client, {ClientFixture::on_complete, 1003, &f}, "x\nDELE y");
         },
         [](Script&) {},
         1,
         {},
         nullptr},
        {"quit answered by a close",
         [](ClientFixture& f) {
             return client_disconnect(f.client, {ClientFixture::on_complete, 1005, &f});
         },
         [](Script& s) { s.expect("QUIT").close(); },
         0,
         {"QUIT"},
         nullptr},
        {"quit answered with an error",
         [](ClientFixture& f) {
             return client_disconnect(f.client, {ClientFixture::on_complete, 1005, &f});
         },
         [](Script& s) { s.expect("QUIT").send("500 what\r\n"); },
         0,
         {"QUIT"},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script = logged_in();
        c.replies(script);
        Session session(script);
        EXPECT_EQ(session.f.run([&] { return c.start(session.f); }), c.status) << session.f.log.all();
        EXPECT_EQ(session.after_login(), c.commands);
        if (c.check) c.check(session.f);
        EXPECT_EQ(session.server.error(), "");
    }
}

TEST(FtpCommands, SingleStepsAndTheirResults) {
    struct Case {
        const char* name;
        SockStepFn step;
        ClientCall call;  // the step's arguments
        std::function<void(Script&)> replies;
        int status;
        const char* answer;  // the request's answer afterwards, or null
        Lines commands;
    };
    const Case cases[] = {
        {"REST 350",
         ftp_step_rest,
         RequestCall{"4294967296", {}},
         [](Script& s) { s.expect("REST 4294967296").send("350 Restarting\r\n"); },
         0,
         nullptr,
         {"REST 4294967296"}},
        {"REST refused",
         ftp_step_rest,
         RequestCall{"10", {}},
         [](Script& s) { s.expect("REST 10").send("502 no\r\n"); },
         1,
         nullptr,
         {"REST 10"}},
        {"DELE",
         ftp_step_delete,
         PathCall{"/a"},
         [](Script& s) { s.expect("DELE /a").send("250 gone\r\n"); },
         0,
         nullptr,
         {"DELE /a"}},
        {"RMD refused",
         ftp_step_rmdir,
         PathCall{"/d"},
         [](Script& s) { s.expect("RMD /d").send("550 not empty\r\n"); },
         1,
         nullptr,
         {"RMD /d"}},
        {"XCRC multi-line",
         ftp_step_xcrc,
         RequestCall{"/f", {}},
         [](Script& s) { s.expect("XCRC /f").send("250-Computing CRC-32\r\n250 0A1B2C3D\r\n"); },
         0,
         "0A1B2C3D",
         {"XCRC /f"}},
        {"XMD5 refused",
         ftp_step_xmd5,
         RequestCall{"/f", "old"},
         [](Script& s) { s.expect("XMD5 /f").send("500 Unknown command\r\n"); },
         -1,
         "",
         {"XMD5 /f"}},
        {"XSHA1",
         ftp_step_xsha1,
         RequestCall{"/f", {}},
         [](Script& s) { s.expect("XSHA1 /f").send("250 abc\r\n"); },
         0,
         "abc",
         {"XSHA1 /f"}},
        {"TYPE I and SIZE",
         ftp_step_image_size,
         RequestCall{"/f", {}},
         [](Script& s) { s.expect("TYPE I").send("200 binary\r\n").expect("SIZE /f").send("213 12\r\n"); },
         0,
         "12",
         {"TYPE I", "SIZE /f"}},
        {"TYPE I refused",
         ftp_step_image_size,
         RequestCall{"/f", {}},
         [](Script& s) { s.expect("TYPE I").send("504 no\r\n"); },
         1,
         nullptr,
         {"TYPE I"}},
        {"TYPE A",
         ftp_step_type_ascii,
         {},
         [](Script& s) { s.expect("TYPE A").send("200 ascii\r\n"); },
         0,
         nullptr,
         {"TYPE A"}},
        {"set time refused with 450",
         ftp_step_set_mtime,
         set_time_call("/f", "20240101120000"),
         [](Script& s) { s.expect("MDTM 20240101120000 /f").send("450 busy\r\n"); },
         1,
         nullptr,
         {"MDTM 20240101120000 /f"}},
        {"set time refused with 500 is retried as MFMT",
         ftp_step_set_mtime,
         set_time_call("/f", "20240101120000"),
         [](Script& s) {
             s.expect("MDTM 20240101120000 /f").send("500 no\r\n").expect("MFMT 20240101120000 /f").send("213 ok\r\n");
         },
         0,
         nullptr,
         {"MDTM 20240101120000 /f", "MFMT 20240101120000 /f"}},
        // A step handed no arguments of its own kind sends nothing: never another call's arguments.
        {"DELE handed a rename", ftp_step_delete, RenameCall{"/a", "/b"}, [](Script&) {}, 1, nullptr, {}},
        {"RNFR handed a path", ftp_step_rename, PathCall{"/a"}, [](Script&) {}, 1, nullptr, {}},
        {"SIZE handed nothing", ftp_step_size, {}, [](Script&) {}, 1, nullptr, {}},
        {"set time handed a request",
         ftp_step_set_mtime,
         RequestCall{"20240101120000", {}},
         [](Script&) {},
         1,
         nullptr,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script = logged_in();
        c.replies(script);
        Session session(script);
        auto call = make_call(c.call);
        EXPECT_EQ(session.f.step(c.step, call), c.status) << session.f.log.all();
        if (c.answer) {
            EXPECT_EQ(answer_of(call), c.answer);
        }
        EXPECT_EQ(session.after_login(), c.commands);
        EXPECT_EQ(session.server.error(), "") << session.f.log.all();
    }
}

TEST(FtpCommands, FolderProbeAnswersByItsResult) {
    Script script = logged_in();
    script.expect("CWD /linkdir").send("250 ok\r\n").expect("CWD /linkfile").send("550 not a folder\r\n");
    Session session(script);
    EXPECT_EQ(session.f.step(ftp_step_probe_folder, make_call(PathCall{"/linkdir"})), 0);
    EXPECT_EQ(session.f.step(ftp_step_probe_folder, make_call(PathCall{"/linkfile"})), -1);
    EXPECT_EQ(session.server.error(), "") << session.f.log.all();
}

// A transfer type the server accepted on this connection is not sent again; one that is refused, awaited, changed
// by a custom command or belongs to an earlier connection is.
TEST(FtpCommands, TransferTypeIsSentOnlyWhenNotKnownToBeInForce) {
    Script script = logged_in();
    script.expect("TYPE I")
        .send("200 binary\r\n")
        .expect("SIZE /f")  // TYPE I in force: SIZE alone
        .send("213 12\r\n")
        .expect("TYPE A")
        .send("200 ascii\r\n")
        .expect("TYPE I")
        .send("200 binary\r\n")
        .expect("NOOP")
        .send("200 ok\r\n")
        .expect("TYPE I")  // after the custom command
        .send("504 not now\r\n")
        .expect("TYPE I")  // after the refusal
        .send("200 binary\r\n");
    Session session(script);
    ClientSession& cs = session.f.client->session;
    struct Step {
        SockStepFn step;
        const char* argument;
        int status;
    };
    const Step steps[] = {
        {ftp_step_type_image, nullptr, 0}, {ftp_step_image_size, "/f", 0},    {ftp_step_type_image, nullptr, 0},
        {ftp_step_type_ascii, nullptr, 0}, {ftp_step_type_image, nullptr, 0}, {ftp_step_custom, "NOOP", 0},
        {ftp_step_type_image, nullptr, 1}, {ftp_step_type_image, nullptr, 0}, {ftp_step_type_image, nullptr, 0}};
    for (const auto& st : steps) {
        EXPECT_EQ(session.f.step(st.step, st.argument ? make_call(RequestCall{st.argument, {}}) : nullptr), st.status)
            << session.f.log.all();
    }
    EXPECT_EQ(session.after_login(), (Lines{"TYPE I", "SIZE /f", "TYPE A", "TYPE I", "NOOP", "TYPE I", "TYPE I"}));
    EXPECT_EQ(ftp_state(cs).type_in_force, 'I');
}

TEST(FtpCommands, MfmtIsSentFirstAfterFiveSuccessfulRetries) {
    Script script = logged_in();
    for (int i = 0; i < 5; ++i)
        script.expect("MDTM 20240101120000 /f").send("550 no\r\n").expect("MFMT 20240101120000 /f").send("213 ok\r\n");
    script.expect("MFMT 20240101120000 /f").send("213 ok\r\n");
    Session session(script);
    ClientSession& cs = session.f.client->session;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(session.f.step(ftp_step_set_mtime, make_call(set_time_call("/f", "20240101120000"))), 0) << i;
    EXPECT_TRUE(ftp_state(cs).use_mfmt);
    EXPECT_EQ(ftp_state(cs).mfmt_success_count, 5);
    EXPECT_EQ(ftp_state(cs).mdtm_fallback_count, 5);
    EXPECT_EQ(session.server.error(), "");
}

}  // namespace
