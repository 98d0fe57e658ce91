// Scripted hostile servers: what no real server does, done on purpose to hold, flood or mislead the client.
// Every case must end at once with a clear message, keep its bound, and leave nothing outside its folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/chained_buffer.h"
#include "engine/client/transfer_utils.h"
#include "engine/ftp/ftp_reply.h"
#include "engine/ftp/ftp_transfer.h"
#include "peers/scripted_server.h"
#include "support/temp_dir.h"
#include "tests/engine/client/transfer_client_fixture.h"

namespace {

using namespace clienttest;
using peers::Script;
using peers::ScriptedServer;

int count_category(LogSink& log, int category) {
    std::lock_guard<std::mutex> lock(log.mutex);
    int n = 0;
    for (const auto& line : log.lines) n += line.first == category;
    return n;
}

// A server that answers "120" for ever holds the connect no longer than its bounds: a flood is refused as one reply
// that is too long, a trickle once its preliminary lines pass their bound; the log keeps no more than that.
TEST(FtpHostile, EndlessPreliminaryGreetingFailsTheConnect) {
    struct Case {
        const char* name;
        Script script;
    };
    std::vector<std::string> trickle(200, "120 Wait a moment\r\n");
    Case cases[] = {
        {"flood", Script().flood("120 Wait a moment\r\n")},
        {"trickle", Script().send_pieces(trickle, std::chrono::milliseconds(2)).stall()},
    };
    for (const Case& c : cases) {
        ScriptedServer server(c.script);
        ClientFixture f(PROTO_FTP);
        EXPECT_EQ(f.connect(server.port()), 1) << c.name;
        // A flood may fill the reply buffer before a single reply of it is complete.
        EXPECT_TRUE(
            f.log.has(LOG_ERROR, "ERROR: The server sent more than 50 lines of preliminary replies and no greeting") ||
            (c.name == std::string("flood") && f.log.has(LOG_ERROR, "Network Error - The server's reply is too long")))
            << c.name << "\n"
            << f.log.all().substr(0, 2000);
        EXPECT_LE(count_category(f.log, LOG_RECEIVED), FTP_PRELIMINARY_MAX) << c.name;
    }
}

// A bare "213" (the code without a blank or text) is a complete reply: the request ends at once instead of
// waiting for the rest of a reply that never comes.
TEST(FtpHostile, BareReplyCodeEndsTheRequest) {
    Script s = ftp_login_script("/");
    s.expect("SIZE f").send("213\r\n").stall();
    ScriptedServer server(s);
    ClientFixture f(PROTO_FTP, 60000);
    ASSERT_EQ(f.connect(server.port()), 0) << f.log.all();
    EXPECT_EQ(f.run([&] { return client_get_size(f.client, {ClientFixture::on_complete, 10411, &f}, "f", nullptr); }),
              1);
    EXPECT_TRUE(f.log.has(LOG_RECEIVED, "213")) << f.log.all();
    EXPECT_EQ(f.log.all().find("No response from"), std::string::npos) << "waited for the time limit";
}

// A listing larger than the data buffer can hold fails as a whole: before, whole chunks of its middle and end were
// lost and the rest passed for the listing.
TEST(FtpHostile, ListingLargerThanTheBufferFails) {
    std::string listing;
    for (int i = 0; listing.size() < 300000; ++i)
        listing += "-rw-r--r--   1 bob  bob  10 Jan  1  2024 file" + std::to_string(i) + "\r\n";
    Script s = ftp_login_script("/");
    s.expect("TYPE A")
        .send("200 ok\r\n")
        .expect("PASV")
        .data_listen()
        .send("227 Entering Passive Mode ({pasv})\r\n")
        .expect("LIST")
        .send("150 Here it comes\r\n")
        .data_serve(listing)
        .send("226 Done\r\n")
        .stall();
    ScriptedServer server(s);
    ClientFixture f(PROTO_FTP);
    ASSERT_EQ(f.connect(server.port()), 0) << f.log.all();
    cbuf_set_cap(f.client->data->rx_buf, 100000);  // the 256 MiB of a real run, scaled down
    FileEntryList entries;
    EXPECT_EQ(f.run([&] {
        return client_list_folder(f.client, {ClientFixture::on_complete, 1006, &f}, &entries);
    }),
              1)
        << f.log.all().substr(0, 2000);
    EXPECT_TRUE(f.log.has(LOG_ERROR,
                          "ERROR: The listing is larger than 100000 bytes, the most that is taken; the "
                          "listing failed"))
        << f.log.all().substr(0, 2000);
    list_free_entries(entries);
}

// A PASV that fails says why: the server refused it, or its reply gives no address and port to use.
TEST(FtpHostile, FailedPassiveModeSaysWhy) {
    struct Case {
        const char* reply;
        const char* why;
    } cases[] = {
        {"500 Not now\r\n", "ERROR: Passive mode failed: the server refused PASV"},
        {"227 Entering Passive Mode\r\n",
         "ERROR: Passive mode failed: the server's reply to PASV names no address and port that can be used"},
        {"227 Entering Passive Mode (127,0,0,1,0,0)\r\n",
         "ERROR: Passive mode failed: the server's reply to PASV names no address and port that can be used"},
    };
    for (const Case& c : cases) {
        Script s = ftp_login_script("/");
        s.expect("TYPE A").send("200 ok\r\n").expect("PASV").send(c.reply).stall();
        ScriptedServer server(s);
        ClientFixture f(PROTO_FTP);
        ASSERT_EQ(f.connect(server.port()), 0) << f.log.all();
        FileEntryList entries;
        EXPECT_EQ(f.run([&] {
            return client_list_folder(f.client, {ClientFixture::on_complete, 1006, &f}, &entries);
        }),
                  1)
            << c.reply;
        EXPECT_TRUE(f.log.has(LOG_ERROR, c.why)) << c.reply << f.log.all();
        list_free_entries(entries);
    }
}

// Control characters in a server's text (terminal escape sequences, the bell, a CR that would start a forged line of
// its own) reach the log written out, never raw.
TEST(FtpHostile, ControlCharactersFromTheServerAreWrittenOut) {
    Script s;
    s.send("220-Hello\x1b]0;owned\x07\r\n220 ready\r[CMD] PASS secret\r\n")
        .expect("USER bob")
        .send("331 Password\x1b[8m please\r\n")
        .expect("PASS secret")
        .send("230 In\r\n")
        .expect("PWD")
        .send("257 \"/\"\r\n")
        .stall();
    ScriptedServer server(s);
    ClientFixture f(PROTO_FTP);
    ASSERT_EQ(f.connect(server.port()), 0) << f.log.all();
    EXPECT_TRUE(f.log.has(LOG_RECEIVED, "220-Hello\\x1B]0;owned\\x07")) << f.log.all();
    EXPECT_TRUE(f.log.has(LOG_RECEIVED, "220 ready\\x0D[CMD] PASS secret")) << f.log.all();
    EXPECT_TRUE(f.log.has(LOG_RECEIVED, "331 Password\\x1B[8m please")) << f.log.all();
    std::lock_guard<std::mutex> lock(f.log.mutex);
    for (const auto& line : f.log.lines)
        for (unsigned char c : line.second) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << line.second;
}

// A server folder that lists itself as a subfolder: the folder download follows it no deeper than its bound and
// fails with a message, instead of walking down until the local path grows too long.
TEST(FtpHostile, SelfListingFolderStopsAtTheDepthBound) {
    Script s = ftp_login_script("/");
    std::string path;
    for (int level = 0; level <= XFER_FOLDER_DEPTH_MAX; ++level) {
        path += "/a";
        s.expect("CWD " + path)
            .send("250 ok\r\n")
            .expect("PWD")
            .send("257 \"" + path + "\"\r\n")
            .passive_listing("drwxr-xr-x   2 bob  bob  0 Jan  1  2024 a\r\n", level == 0);
    }
    s.stall();
    ScriptedServer server(s, std::chrono::seconds(60));
    ClientFixture f(PROTO_FTP);
    ASSERT_EQ(f.connect(server.port()), 0) << f.log.all();
    testsupport::TempDir local;
    TransferPairList pairs;
    TransferPair* p = list_append_pair(pairs);
    p->remote.full_path = "/a";
    p->remote.name = "a";
    p->local.full_path = local / "a";
    p->local.name = "a";
    p->remote.type = p->local.type = ENTRY_FOLDER;
    EXPECT_EQ(f.run([&] {
        return client_start_transfer(f.client, {ClientFixture::on_complete, 1013, &f}, pairs,
                                     {.download = DupeRules{}, .upload = DupeRules{}});
    }),
              1);
    EXPECT_TRUE(f.log.has(LOG_ERROR, "ERROR: The folder tree is more than " + std::to_string(XFER_FOLDER_DEPTH_MAX) +
                                         " levels deep, the most that is followed; the transfer failed"))
        << f.log.all().substr(f.log.all().size() > 3000 ? f.log.all().size() - 3000 : 0);
    EXPECT_EQ(server.error(), "");
}

// A folder download whose listed name is too long for the local path fails with the reason, instead of leaving the
// file out and reporting success.
TEST(FtpHostile, ListedNameTooLongForTheLocalFolderFailsTheDownload) {
    testsupport::TempDir local;
    std::string deep = local.path();
    while (deep.size() < 3900) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    Script s = ftp_login_script("/");
    s.expect("CWD /a")
        .send("250 ok\r\n")
        .expect("PWD")
        .send("257 \"/a\"\r\n")
        .passive_listing("-rw-r--r--   1 bob  bob  5 Jan  1  2024 " + std::string(250, 'n') + "\r\n")
        .stall();
    ScriptedServer server(s);
    ClientFixture f(PROTO_FTP);
    ASSERT_EQ(f.connect(server.port()), 0) << f.log.all();
    TransferPairList pairs;
    TransferPair* p = list_append_pair(pairs);
    p->remote.full_path = "/a";
    p->remote.name = "a";
    p->local.full_path = deep;
    p->local.name = "a";
    p->remote.type = p->local.type = ENTRY_FOLDER;
    EXPECT_EQ(f.run([&] {
        return client_start_transfer(f.client, {ClientFixture::on_complete, 1013, &f}, pairs,
                                     {.download = DupeRules{}, .upload = DupeRules{}});
    }),
              1);
    EXPECT_NE(f.log.all().find("ERROR: Path too long"), std::string::npos) << f.log.all();
    EXPECT_EQ(server.error(), "");
}

}  // namespace
