// The members that work on a server, against real FTP servers on loopback: connect and log in,
// folders, listings, transfers, renames, deletes by pattern, raw commands, settings.
#include <gtest/gtest.h>

#include <algorithm>

#include "automation_client.h"
#include "peers/ftp_servers.h"
#include "support/temp_dir.h"

using namespace com;
using namespace comtest;

namespace {

struct Session {
    testsupport::TempDir local;
    std::unique_ptr<peers::FtpServer> server;
    Dispatch a;
};

// A connected object over the server, with the local folder set.
void open(Session& s, std::unique_ptr<peers::FtpServer> server) {
    s.server = std::move(server);
    ASSERT_TRUE(s.server->ok()) << s.server->error();
    s.a = create_automation();
    ASSERT_TRUE(s.a);
    s.a.put("ConsoleLog", Var::b(false));
    s.a.call("SetLogFile", {s.local / "session.log"});
    s.a.put("Host", s.server->host());
    s.a.put("User", s.server->user());
    s.a.put("Pass", s.server->password());
    ASSERT_EQ(s.a.call("FTPConnect", {Var::u(static_cast<std::uint32_t>(s.server->port()))}).hr, S_OK);
    ASSERT_TRUE(s.a.ok("IsFTPSuccess")) << testsupport::read_file(s.local / "session.log");
    ASSERT_EQ(s.a.call("FTPSetPath", {"local", s.local.path()}).hr, S_OK);
    ASSERT_TRUE(s.a.ok("IsFTPSuccess"));
}

std::vector<std::string> names(const Dispatch& list) {
    std::vector<std::string> out;
    for (const Dispatch& item : for_each(list)) out.push_back(item.get("Name").value.text());
    return out;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

TEST(FtpMembers, ListDownloadUploadAndFilesOnVsftpd) {
    Session s;
    open(s, peers::start_vsftpd());
    Dispatch& a = s.a;

    Result listed = a.get("FTPGetList", {"remote"});
    ASSERT_EQ(listed.hr, S_OK);
    Dispatch list(listed.value.dispatch(), true);
    EXPECT_TRUE(a.ok("IsFTPSuccess"));
    std::vector<std::string> remote = names(list);
    EXPECT_TRUE(contains(remote, "file.txt"));
    EXPECT_TRUE(contains(remote, "name with spaces.txt"));
    for (const Dispatch& item : for_each(list))
        if (item.get("Name").value.text() == "sub") {
            EXPECT_TRUE(item.get("IsFolder").value.truth());
        }

    // A saved list reads back the same.
    ASSERT_EQ(list.call("FTPSaveList", {s.local / "remote.lst"}).hr, S_OK);
    EXPECT_TRUE(a.ok("IsFTPSuccess"));
    Dispatch loaded(a.get("FTPLoadList", {s.local / "remote.lst"}).value.dispatch(), true);
    EXPECT_EQ(names(loaded), remote);

    EXPECT_EQ(a.call("FTPDownload", {"file", "file.txt"}).hr, S_OK);
    EXPECT_TRUE(a.ok("IsFTPSuccess"));
    EXPECT_EQ(testsupport::read_file(s.local / "file.txt"), "hello world\n");
    EXPECT_EQ(a.call("FTPDownload", {"file", "name with spaces.txt", "renamed.txt"}).hr, S_OK);
    EXPECT_EQ(testsupport::read_file(s.local / "renamed.txt"), "spaces\n");

    testsupport::write_file(s.local / "up.log", "one\n");
    testsupport::write_file(s.local / "two.log", "two\n");
    a.call("FTPUpload", {"file", "up.log"});
    EXPECT_TRUE(a.ok("IsFTPSuccess"));
    a.call("FTPUpload", {"file", "two.log"});
    EXPECT_EQ(testsupport::read_file(s.server->root() + "/up.log"), "one\n");
    a.call("FTPMakeFolder", {"remote", "made"});
    EXPECT_TRUE(a.ok("IsFTPSuccess"));
    a.call("FTPRename", {"remote", "up.log", "made/moved.log"});
    EXPECT_TRUE(a.ok("IsFTPSuccess"));
    EXPECT_EQ(testsupport::read_file(s.server->root() + "/made/moved.log"), "one\n");
    // Every *.log in the working folder goes; with nothing left to match the member still succeeds.
    a.call("FTPDelete", {"remote", "file", "*.log"});
    EXPECT_TRUE(a.ok("IsFTPSuccess"));
    EXPECT_FALSE(testsupport::file_exists(s.server->root() + "/two.log"));
    a.call("FTPDelete", {"remote", "file", "*.log"});
    EXPECT_TRUE(a.ok("IsFTPSuccess"));

    // A missing remote file fails the flag; the member still returns S_OK.
    EXPECT_EQ(a.call("FTPDownload", {"file", "absent.txt"}).hr, S_OK);
    EXPECT_FALSE(a.ok("IsFTPSuccess"));

    a.call("FTPSetPath", {"remote", "sub"});
    EXPECT_TRUE(a.ok("IsFTPSuccess"));
    Dispatch sub(a.get("FTPGetList", {"remote"}).value.dispatch(), true);
    EXPECT_EQ(names(sub), std::vector<std::string>{"inner.txt"});

    a.call("FTPDisconnect");
    EXPECT_TRUE(a.ok("IsFTPSuccess"));
}

TEST(FtpMembers, CommandsSettingsAndRefusedArgumentsOnProftpd) {
    Session s;
    open(s, peers::start_proftpd());
    Dispatch& a = s.a;
    a.call("FTPCustomCmd", {"NOOP"});
    EXPECT_TRUE(a.ok("IsFTPSuccess"));
    // A line break would put a second command on the control connection: refused before sending.
    std::string out = printed([&] { a.call("FTPCustomCmd", {"NOOP\r\nDELE file.txt"}); });
    EXPECT_NE(out.find("ERROR: Parameter 1"), std::string::npos);
    EXPECT_FALSE(a.ok("IsFTPSuccess"));
    EXPECT_TRUE(testsupport::file_exists(s.server->root() + "/file.txt"));

    // Active mode for the next data connection, then passive again; both list.
    a.call("DisablePASV");
    Dispatch active(a.get("FTPGetList", {"remote"}).value.dispatch(), true);
    EXPECT_TRUE(a.ok("IsFTPSuccess"));
    a.call("EnablePASV");
    EXPECT_TRUE(contains(names(active), "file.txt"));
    EXPECT_NE(s.server->command_log().find("PORT"), std::string::npos);

    // An over-long name is refused, never cut into another (shorter) path.
    std::string long_name(300, 'x');
    out = printed([&] { a.call("FTPDownload", {"file", long_name}); });
    EXPECT_NE(out.find("longer than 259 bytes"), std::string::npos);
    EXPECT_FALSE(a.ok("IsFTPSuccess"));
    EXPECT_EQ(a.call("FTPDownload", {"file", std::string(259, 'y')}).hr, S_OK);  // 259 bytes pass whole

    // Ports above 65535 are refused.
    out = printed([&] { a.call("FTPConnect", {Var::u(65536 + 21)}); });
    EXPECT_NE(out.find("port number"), std::string::npos);
    EXPECT_FALSE(a.ok("IsFTPSuccess"));

    // Keyword errors: item kind.
    out = printed([&] { a.call("FTPDownload", {"files", "file.txt"}); });
    EXPECT_EQ(out, "ERROR: Parameter 1 must be \"file\" or \"folder\"\n");
    EXPECT_FALSE(a.ok("IsFTPSuccess"));
}
