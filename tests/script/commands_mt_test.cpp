// Scripts run through the executor on a real engine context, with the commands that need no
// server: echo, executor commands, files, lists, local files, texts, times, registry values, and the
// run control around them (error count, handler, retry, end lines).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine_run.h"
#include "script/keywords.h"
#include "tests/support/temp_dir.h"

using scripttest::EngineRun;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;
using namespace script;

TEST(ScriptCommands, EndscriptAloneCompletesWithoutEcho) {
    TempDir dir;
    EngineRun r(dir.path());
    ASSERT_TRUE(r.run("endscript;"));
    EXPECT_EQ(r.lines, (std::vector<std::string>{"Script Engine: Script execution complete"}));
    EXPECT_EQ(r.rt.state, RT_STATE_COMPLETE);
}

TEST(ScriptCommands, ExecutorCommandsWorkOnVariables) {
    TempDir dir;
    EngineRun r(dir.path());
    ASSERT_TRUE(
        r.run("setvar ~s, \"abcdefg\";\n"
              "setvar ~l, ~s; strslice ~l, left, 2, 3;\n"
              "setvar ~r, ~s; strslice ~r, right, 2, 3;\n"
              "setvar ~e, ~s; strslice ~e, left, 10, 0;\n"
              "setvar ~u, \"MiXed\"; strupper ~u; setvar ~w, \"MiXed\"; stringlower ~w;\n"
              "increment ~n; increment ~n; decrement ~z;\n"
              "setvar ~f, \"x\"; strprint ~p, \"<\", ~f, 12, \">\";\n"
              "setexitcode 7;\n"
              "print \"done \", ~p;\n"));
    EXPECT_EQ(r.var("~l"), "cde");
    EXPECT_EQ(r.var("~r"), "cde");
    EXPECT_EQ(r.var("~e"), "");
    EXPECT_EQ(r.var("~u"), "MIXED");
    EXPECT_EQ(r.var("~w"), "mixed");
    EXPECT_EQ(r.var("~n"), "2");
    EXPECT_EQ(r.var("~z"), "4294967295");
    EXPECT_EQ(r.var("~p"), "<x12>");
    EXPECT_EQ(r.rt.exit_code, 7);
    EXPECT_TRUE(r.logged("done <x12>"));  // print logs its text as it is, without an echo
    EXPECT_FALSE(r.logged_prefix("Script Engine: Line 9"));
    EXPECT_TRUE(r.logged("Script Engine: Line 1: Executing setvar. Parameter(s):  ~s  \"abcdefg\""));
    EXPECT_TRUE(r.logged("Script Engine: Line 2: Executing strslice. Parameter(s):  ~l  left  2  3"));
    EXPECT_TRUE(r.logged("Script Engine: Script execution complete")) << r.all();
}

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
              "mailattach;\n"));
    std::string log = r.all();
    EXPECT_TRUE(
        r.logged("Script Engine: Line 3: Executing ftpconnect. Parameter(s):  \"127.0.0.1\"  1  \"user\"  "
                 "(not displayed)"))
        << log;
    EXPECT_EQ(log.find("proxy-secret"), std::string::npos) << log;
    EXPECT_EQ(log.find("not-a-stored-form"), std::string::npos) << log;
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
    EXPECT_EQ(r.rt.error_count, 4);
    EXPECT_EQ(r.result(KW_FTPRESULT), 1);
    EXPECT_TRUE(r.logged("Script Engine: Script did not complete correctly."));
}

TEST(ScriptCommands, ScriptFileWriteReadAndEndOfFile) {
    TempDir dir;
    EngineRun r(dir.path());
    std::string file = dir / "out.txt";
    ASSERT_TRUE(r.run("fileopen write, \"" + file +
                      "\";\n"
                      "filewriteline \"first\"; filewriteline \"second\";\n"
                      "fileclose;\n"
                      "fileopen read, \"" +
                      file +
                      "\";\n"
                      "setvar ~n, 0;\n"
                      "while fileresult == 0 begin filereadline ~line; if fileresult == 0 begin increment ~n; strprint "
                      "~last, ~line; end end\n"
                      "fileclose;\n"
                      "fileopen \"write\", \"" +
                      file + "\";\n"));
    EXPECT_EQ(read_file(file), "first\r\nsecond\r\n");  // a mistyped mode never empties the file
    EXPECT_EQ(r.var("~n"), "2");
    EXPECT_EQ(r.var("~last"), "second");
    EXPECT_EQ(r.var("~line"), "");
    EXPECT_EQ(r.rt.error_count, 2);  // the end of the file and the refused mode
    EXPECT_EQ(r.result(KW_FILERESULT), 1);
}

TEST(ScriptCommands, LocalFoldersListsAndFiles) {
    TempDir dir;
    write_file(dir / "a.txt", "alpha");
    write_file(dir / "b.log", "bravo!");
    mkdir((dir / "sub").c_str(), 0755);
    EngineRun r(dir.path());
    ASSERT_TRUE(
        r.run("ftpsetpath local, \"sub\";\n"
              "ftpsetpath local, \"..\";\n"
              "ftpmakefolder local, \"made/deeper\";\n"
              "ftpcopylocal \"*.txt\", \"made/deeper\";\n"
              "ftprename local, \"b.log\", \"c.log\";\n"
              "ftpgetlist local, @files;\n"
              "listsort bysize, descending, @files;\n"
              "print \"first \", @files.count;\n"
              "ftpsavelist @files, \"list.txt\";\n"
              "ftploadlist @back, \"list.txt\";\n"
              "listappend @logs, @back, \"*.log\";\n"
              "foreach $f in @logs begin print \"log \", $f.name, \" \", $f.size, \" \", $f.isfolder; end\n"
              "ftpdelete local, file, \"*.txt\";\n"
              "ftpsetpath local, \"missing\";\n"
              "ftpdelete local, folder, \"made\";\n"));
    EXPECT_TRUE(r.logged("Local  path: " + (dir / "sub")));
    EXPECT_TRUE(r.logged("Created local folder " + (dir / "made/deeper"))) << r.all();
    EXPECT_TRUE(r.logged("Successfully copied local item " + (dir / "*.txt") + " to " + (dir / "made/deeper")));
    EXPECT_EQ(read_file(dir / "c.log"), "bravo!");
    EXPECT_TRUE(r.logged("first 4")) << r.all();       // a.txt, c.log, made and sub: one level
    EXPECT_EQ(r.list("@files").first->name, "c.log");  // the largest first
    EXPECT_TRUE(r.logged("4 item(s) were saved to file " + (dir / "list.txt")));
    EXPECT_TRUE(r.logged("log c.log 6 is a file"));
    EXPECT_TRUE(r.logged("2 matching files found to delete for pattern *.txt. Initiating deletion..."));
    EXPECT_FALSE(file_exists(dir / "a.txt"));
    EXPECT_FALSE(file_exists(dir / "list.txt"));
    EXPECT_TRUE(r.logged("ERROR: Could not set local path to " + (dir / "missing")));
    EXPECT_FALSE(file_exists(dir / "made"));
    EXPECT_EQ(r.rt.error_count, 1);
}

TEST(ScriptCommands, TextsTimesMatchesAndRegistry) {
    TempDir dir;
    EngineRun r(dir.path());
    write_file(r.data / "registry.reg",
               "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tarvo]\r\n"
               "\"Server\"=\"ftp.example\"\r\n");
    setenv("TARVO_SCRIPT_VALUE", "from-env", 1);
    ASSERT_TRUE(
        r.run("gettimestamp ~now;\n"
              "gettimestamp ~back, decr, day, 1;\n"
              "formatfilename ~fn, \"%BASE%-%YYYY%.%EXT%\", \"report.csv\", \"20240506070809\";\n"
              "formattimestamp ~ft, \"%DD%/%MM%/%YYYY%\", \"20240506070809\";\n"
              "getenvvar ~env, \"TARVO_SCRIPT_VALUE\";\n"
              "getusername ~user; getcompname ~host;\n"
              "setvar ~rx, \"a1b22\"; regexreplace ~rx, \"[0-9]+\", \"#\", \"g\";\n"
              "readwinregistry \"HKEY_CURRENT_USER\", \"Software\\\\Tarvo\", \"Server\", ~reg;\n"
              "readwinregistry \"HKEY_CURRENT_USER\", \"Software\\\\Tarvo\", \"Port\", ~noval;\n"
              "readwinregistry \"HKEY_NOWHERE\", \"Software\", \"Port\", ~nokey;\n"
              "ftpglobmatch \"REPORT.CSV\", \"report.*\", \"i\";\n"
              "ftpregexmatch \"abc\", \"^b\", \"\";\n"
              "waitsecs 0;\n"));
    EXPECT_EQ(r.var("~now").size(), 14u);
    EXPECT_EQ(r.var("~back").size(), 14u);
    EXPECT_LT(r.var("~back"), r.var("~now"));
    EXPECT_EQ(r.var("~fn"), "report-2024.csv");
    EXPECT_EQ(r.var("~ft"), "06/05/2024");
    EXPECT_EQ(r.var("~env"), "from-env");
    EXPECT_FALSE(r.var("~user").empty());
    EXPECT_FALSE(r.var("~host").empty());
    EXPECT_EQ(r.var("~rx"), "a#b#");
    EXPECT_EQ(r.var("~reg"), "ftp.example");
    EXPECT_EQ(r.var("~noval"), "_NULL_VAL_");
    EXPECT_EQ(r.var("~nokey"), "_NULL_KEY_");
    EXPECT_TRUE(r.logged("Script Engine: Match found"));
    EXPECT_TRUE(r.logged("Script Engine: No match found"));  // the regex: not counted as an error
    EXPECT_EQ(r.result(KW_FTPRESULT), 1);
    EXPECT_EQ(r.rt.error_count, 0);
    EXPECT_TRUE(r.logged("Script Engine: Script execution complete")) << r.all();
}

TEST(ScriptCommands, ErrorHandlerSeesTheFailedCommand) {
    TempDir dir;
    EngineRun r(dir.path());
    ASSERT_TRUE(
        r.run("onerror begin strprint ~msg, ~ERRORCOMMAND, \": \", ~ERRORMESSAGE; end\n"
              "ftpcopylocal \"missing.txt\", \"x.txt\";\n"
              "print \"after\";\n"
              "onerror none;\n"
              "setsource local, \"/src\", include, \"file=*.txt\", \"logs\";\n"
              "setdestination remote, \"/dst\", remove, \"folder:old\";\n"
              "syncrun bysize;\n"));
    EXPECT_EQ(r.var("~msg"), "ftpcopylocal: Command ftpcopylocal failed with error code 1");
    EXPECT_TRUE(r.logged("after"));
    const auto& o = r.ctx.sync_options;
    ASSERT_EQ(o.include_rules.count, 3);
    EXPECT_EQ(o.include_rules.first->text, "*.txt");
    EXPECT_EQ(o.include_rules.first->tag, 1);
    EXPECT_EQ(o.include_rules.last->text, "logs");
    ASSERT_EQ(o.remove_rules.count, 1);
    EXPECT_EQ(o.remove_rules.first->tag, 2);
    EXPECT_EQ(o.direction, engine::SYNC_DIR_LOCAL_TO_REMOTE);
    EXPECT_EQ(o.sync_flag, 1);
    EXPECT_EQ(r.result(KW_SYNCRESULT), 1);  // no synchronisation engine in this version yet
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
