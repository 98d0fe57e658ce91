// Scripts run through the executor on a real engine context, without a server: the run control
// around the commands (echo, error count, error handler, retry, end lines). What each command family
// does is tested by its table in tests/script/commands/.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine_run.h"
#include "script/keywords.h"
#include "tests/support/temp_dir.h"

using scripttest::EngineRun;
using testsupport::TempDir;
using namespace script;

TEST(ScriptCommands, EchoHidesPasswordsAndArgumentErrorsFailTheCommand) {
    TempDir dir;
    EngineRun r(dir.path());
    // Port 1 on loopback refuses at once: the connect fails, three times in all.
    ASSERT_TRUE(
        r.run("setprotectedvar ~pw, \"not-a-stored-form\";\n"
              "setvar ~clear, \"secret\";\n"
              "retry 2, 0 ftpconnect \"127.0.0.1\", 1, \"user\", ~clear;\n"
              "ftpsetpath \"local\", \"/tmp\";\n"
              "ftpdownload \"file\", \"x\";\n"
              "proxyhttp \"127.0.0.1\", 8080, \"u\", \"proxy-secret\";\n"
              "mailattach;\n"
              "ftpcustomcmd \"PASS\tsecret-after-tab\";\n"));
    std::string log = r.all();
    EXPECT_TRUE(
        r.logged("Script Engine: Line 3: Executing ftpconnect. Parameter(s):  \"127.0.0.1\"  1  \"user\"  "
                 "(not displayed)"))
        << log;
    EXPECT_EQ(log.find("proxy-secret"), std::string::npos) << log;
    EXPECT_EQ(log.find("not-a-stored-form"), std::string::npos) << log;
    EXPECT_TRUE(r.logged("Script Engine: Line 8: Executing ftpcustomcmd. Parameter(s):  (not displayed)")) << log;
    EXPECT_EQ(log.find("secret-after-tab"), std::string::npos) << log;
    EXPECT_TRUE(r.logged("Script Engine: Retry attempt 1 of 2 (waiting 0 seconds)"));
    EXPECT_TRUE(r.logged("Script Engine: All 2 retry attempts exhausted"));
    // The keyword of ftpsetpath is checked after the echo, that of ftpdownload before it.
    EXPECT_TRUE(r.logged("Script Engine: Line 4: Executing ftpsetpath. Parameter(s):  \"local\"  \"/tmp\""));
    EXPECT_TRUE(
        r.logged("Script Engine: Runtime Error on line 4 - Parameter must be one of the following keywords - "
                 "\"local\", or \"remote\""))
        << log;
    EXPECT_FALSE(r.logged_prefix("Script Engine: Line 5:"));
    EXPECT_TRUE(r.logged_prefix("Script Engine: Runtime Error on line 5 - "));
    EXPECT_FALSE(r.logged_prefix("Script Engine: Line 7:"));  // mailattach: no echo, status 1
    EXPECT_EQ(r.rt.error_count, 5);  // the last: ftpcustomcmd while not connected
    EXPECT_EQ(r.result(KW_FTPRESULT), 1);
    EXPECT_TRUE(r.logged("Script Engine: Script did not complete correctly."));
}

TEST(ScriptCommands, ErrorHandlerSeesTheFailedCommand) {
    TempDir dir;
    EngineRun r(dir.path());
    ASSERT_TRUE(
        r.run("onerror begin strprint ~msg, ~ERRORCOMMAND, \": \", ~ERRORMESSAGE; end\n"
              "ftpcopylocal \"missing.txt\", \"x.txt\";\n"
              "print \"after\";\n"
              "onerror none;\n"
              "ftpcopylocal \"missing.txt\", \"y.txt\";\n"));
    EXPECT_EQ(r.var("~msg"), "ftpcopylocal: Command ftpcopylocal failed with error code 1");
    EXPECT_TRUE(r.logged("after"));
    // Once: after "onerror none" the second failure only counts.
    EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(),
                         "Script Engine: Error handler triggered by failed command: ftpcopylocal"),
              1);
    EXPECT_EQ(r.rt.error_count, 2);
}

TEST(ScriptCommands, LongEchoIsCutToItsFieldAndShortMailgetIsRefused) {
    TempDir dir;
    EngineRun r(dir.path());
    // The echo's field (command word and parameters) holds 390 characters; the value starts at its
    // 29th, so the two bytes of the "é" sit at 389 and 390 and the cut falls before the character.
    std::string value = std::string(361, 'x') + "\xC3\xA9" + std::string(200, 'y');
    ASSERT_TRUE(r.run("setvar ~v, \"" + value + "\";\nmailget \"host\", 110;\n"));
    const std::string prefix = "Script Engine: Line 1: Executing ";
    std::string echo;
    for (const auto& l : r.lines)
        if (l.rfind(prefix, 0) == 0) echo = l;
    EXPECT_EQ(echo, prefix + "setvar. Parameter(s):  ~v  \"" + std::string(361, 'x'));
    EXPECT_EQ(r.var("~v"), value);
    EXPECT_TRUE(r.logged("Script Engine: Runtime Error on line 2 - The parameter must be a valid string variable"))
        << r.all();
    EXPECT_FALSE(r.logged_prefix("Script Engine: Line 2:"));
    EXPECT_EQ(r.result(KW_MAILRESULT), 1);
}

TEST(ScriptCommands, RemoteCommandsWithoutAConnectionFailAtOnce) {
    TempDir dir;
    EngineRun r(dir.path());
    ASSERT_TRUE(
        r.run("ftpgetlist remote, @l;\n"
              "ftpdownload file, \"x\";\n"
              "ftpmodtime ~m, \"x\";\n"
              "ftpdisconnect;\n"
              "retry 2, 0 ftpconnect \"127.0.0.1\", 1, \"user\", \"pw\";\n"
              "ftpsize ~s, \"x\";\n"
              "ftpdisconnect;\n",
              std::chrono::seconds(30)))
        << r.all();
    EXPECT_EQ(r.rt.error_count, 7) << r.all();
    EXPECT_TRUE(r.logged("ERROR: Not connected to a server"));
    EXPECT_EQ(r.result(KW_FTPRESULT), 1);
}
