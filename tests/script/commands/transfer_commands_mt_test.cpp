// The connection and transfer commands without a server: the local sides of the two-sided commands,
// keyword checks before and after the echo, the hidden password, and remote commands that fail at once
// without a connection. (Against real servers: tests/script/ftp_script_peer_test.cpp.)
#include "tests/script/commands/script_cases.h"

namespace scripttest {
namespace {

// Runs transfer commands that need no server: file operations in a local folder, connects to port
// 1 on loopback that must fail, and remote commands given without a connection. The commands of a
// local script build on each other, because ftpsetpath changes the folder against which later
// relative names are resolved. Each failure has to show up as a log line and in the error count,
// and the script carries on with its next command. Passwords and account names must stay out of
// the log even when the command carrying them fails.
const ScriptCase TRANSFERS_CASES[] = {
    {.name = "LocalSides",
     .script = "ftpsetpath local, \"sub\";\n"
               "ftpsetpath local, \"..\";\n"
               "ftpmakefolder local, \"made/deeper\";\n"
               "ftprename local, \"b.log\", \"c.log\";\n"
               "ftpgetlist local, @files;\n"
               "print \"listed \", @files.count;\n"
               "ftpdelete local, file, \"*.txt\";\n"
               "ftpsetpath local, \"missing\";\n"
               "ftpdelete local, folder, \"made\";\n",
     .lines = {"Local  path: {dir}/sub", "Local  path: {dir}", "Created local folder {dir}/made/deeper",
               "Successfully renamed local item {dir}/b.log to {dir}/c.log",
               "Successfully obtained local folder listing", "listed 5",
               "2 matching files found to delete for pattern *.txt. Initiating deletion...", "Deleted *.txt",
               "ERROR: Could not set local path to {dir}/missing: No such file or directory", "Deleted {dir}/made"},
     .errors = 1,
     .files = {{"a.txt", "alpha"}, {"b.txt", "beta"}, {"b.log", "bravo!"}, {"sub/", ""}},
     .check =
         [](EngineRun&, const std::string& dir) {
             // The rename carries the content along, and the later delete of *.txt leaves this
             // file alone. The listing between the two counts five entries: a.txt, b.txt, c.log,
             // sub and made.
             EXPECT_EQ(testsupport::read_file(dir + "/c.log"), "bravo!");
             // The pattern matches a.txt and b.txt, the two files the log line announces.
             EXPECT_FALSE(testsupport::file_exists(dir + "/a.txt"));
             // made still holds the folder deeper, so the delete has to remove a folder that is
             // not empty. It also follows the failed change to "missing": the local path stays at
             // {dir} after that error, or "made" would not be found.
             EXPECT_FALSE(testsupport::file_exists(dir + "/made"));
         }},
    {.name = "SideKeywordAfterTheEchoFileKeywordBefore",
     .script = "ftpsetpath \"local\", \"/tmp\";\nftpdownload \"file\", \"x\";\n",
     .lines =
         {"Script Engine: Line 1: Executing ftpsetpath. Parameter(s):  \"local\"  \"/tmp\"",
          "Script Engine: Runtime Error on line 1 - Parameter must be one of the following keywords - \"local\", or "
          "\"remote\"",
          "Script Engine: Runtime Error on line 2 - Parameter must be one of the following keywords - \"file\", or "
          "\"folder\""},
     .absent = {"Script Engine: Line 2:"},
     .errors = 2},
    {.name = "ConnectEchoHidesThePassword",
     .script = "ftpconnect \"127.0.0.1\", 1, \"user\", \"pw-secret\";\n",
     .lines =
         {"Script Engine: Line 1: Executing ftpconnect. Parameter(s):  \"127.0.0.1\"  1  \"user\"  (not displayed)",
          "Network Error - Cannot connect to 127.0.0.1:1"},
     .errors = 1,
     .check =
         [](EngineRun& run, const std::string&) {
             // The whole log is searched, not just the echo, because a message about the failed
             // connect could give the password away too.
             EXPECT_EQ(run.all().find("pw-secret"), std::string::npos) << run.all();
             // Besides raising the error count, the failed connect must be visible to the script
             // through ftpresult.
             EXPECT_EQ(run.result(script::KW_FTPRESULT), 1);
         }},
    {.name = "EchoHidesTheAccountAndPasswordsInCustomCommands",
     .script = "ftpconnect \"127.0.0.1\", 1, \"user\", \"pw-secret\", \"acct-secret\";\n"
               "ftpcustomcmd \"PASS pw-secret\";\nftpcustomcmd \" acct acct-secret\";\nftpcustomcmd \"NOOP\";\n",
     .lines =
         {"Script Engine: Line 1: Executing ftpconnect. Parameter(s):  \"127.0.0.1\"  1  \"user\"  (not displayed)  "
          "(not displayed)",
          "Script Engine: Line 2: Executing ftpcustomcmd. Parameter(s):  (not displayed)",
          "Script Engine: Line 3: Executing ftpcustomcmd. Parameter(s):  (not displayed)",
          "Script Engine: Line 4: Executing ftpcustomcmd. Parameter(s):  \"NOOP\""},
     .errors = 4,
     .check =
         [](EngineRun& run, const std::string&) {
             // The second ftpcustomcmd starts with a space and has its verb in small letters, so
             // the masking must not depend on either. NOOP carries no secret and stays readable in
             // the echo.
             EXPECT_EQ(run.all().find("pw-secret"), std::string::npos) << run.all();
             // The account is the fifth parameter of ftpconnect and is masked like the password.
             // The four errors are the failed connect and the three custom commands that then have
             // no connection.
             EXPECT_EQ(run.all().find("acct-secret"), std::string::npos) << run.all();
         }},
    {.name = "RemoteCommandsWithoutAConnectionFailAtOnce",
     .script = "ftpgetlist remote, @l;\nftpdownload file, \"x\";\nftpmodtime ~m, \"x\";\nftpdisconnect;\n",
     .lines = {"ERROR: Not connected to a server",
               "Script Engine: Runtime Error on line 1 - Command ftpgetlist could not start",
               "Script Engine: Runtime Error on line 4 - Command ftpdisconnect could not start"},
     .errors = 4},
    {.name = "SftpConnectToAClosedPortFailsAndHidesThePassword",
     .script = "ftpconnectssh \"127.0.0.1\", 1, \"user\", \"pw-secret\";\n",
     .lines = {"Network Error - Cannot connect to 127.0.0.1:1", "Script Engine: Script did not complete correctly."},
     .errors = 1,
     .check = [](EngineRun& run, const std::string&) { EXPECT_EQ(run.all().find("pw-secret"), std::string::npos); }},
};

// The rows that connect rely on nothing listening on port 1 of the loopback address; a listener
// there would change their log lines.
INSTANTIATE_TEST_SUITE_P(Transfers, ScriptFamily, testing::ValuesIn(TRANSFERS_CASES), case_name);

}  // namespace
}  // namespace scripttest
