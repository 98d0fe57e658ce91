// tarvoftp run as a process: script files that cannot be opened or parsed, exit codes, log files, colours,
// invalid options and the modes this version does not offer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "log_lines.h"
#include "peers/peer_process.h"
#include "support/temp_dir.h"
#include "tarvoftp_process.h"

using consoletest::contains;
using consoletest::run_tarvoftp;
using consoletest::run_tarvoftp_on_terminal;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

TEST(Runner, AScriptThatCannotBeOpenedExitsWithOne) {
    TempDir dir;
    auto r = run_tarvoftp({"-script", "missing.fscr"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: Could not open script file missing.fscr\n");
    // the same through -s: with a script name, and for a folder given as a script or a command file
    std::filesystem::create_directories(dir / "folder.fscr");
    for (const std::string& arg : {"-s:" + dir / "gone.fscr", "-s:" + dir / "folder.fscr", "-s:" + dir.path()}) {
        r = run_tarvoftp({arg}, dir.path());
        EXPECT_EQ(r.status, 1) << arg;
        EXPECT_EQ(r.out, "Error: Could not open script file " + arg.substr(3) + "\n") << arg;
    }
    r = run_tarvoftp({"-script", dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: Could not open script file " + dir.path() + "\n");
}

TEST(Runner, ParseErrorsAreAllReportedWithTheFilesOwnLineNumbers) {
    TempDir dir;
    write_file(dir / "bad.fscr", "bogus \"x\";\nprint \"b\";\nnosuchcommand \"x\";\n");
    // the FMEVENT assignments placed in front of the script do not count as lines
    auto r = run_tarvoftp({"-set", "FMEVENT_FILE=a.txt", "-script", dir / "bad.fscr"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "Script Engine: Parse Error on line 1 - ")) << r.out;
    EXPECT_TRUE(contains(r.out, "Script Engine: Parse Error on line 3 - ")) << r.out;
    EXPECT_TRUE(contains(r.out, "Error: FTP script could not be parsed. 2 parse error(s)\n")) << r.out;
}

TEST(Runner, RemoteCommandsAfterAFailedConnectFailAtOnce) {
    TempDir dir;
    const int closed_port = peers::free_port();
    write_file(dir / "after.fscr", "ftpconnect \"127.0.0.1\", " + std::to_string(closed_port) +
                                       ", \"u\", \"p\";\nftpmakefolder remote, \"x\";\nftpsetpath remote, \"/\";\n"
                                       "print \"still running\";\n");
    auto r = run_tarvoftp({"-script", dir / "after.fscr"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "ERROR: Not connected to a server")) << r.out;
    EXPECT_TRUE(contains(r.out, "Command ftpmakefolder could not start")) << r.out;
    EXPECT_FALSE(contains(r.out, "busy")) << r.out;  // nothing else was running
    EXPECT_TRUE(contains(r.out, "still running")) << r.out;
    EXPECT_TRUE(contains(r.out, "Script did not complete correctly.")) << r.out;
}

TEST(Runner, RelativeScriptNamesStartFromTheWorkingFolder) {
    TempDir dir;
    write_file(dir / "broken.fscr", "(\n");
    auto r = run_tarvoftp({"-script", "broken.fscr"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "parse error(s)")) << r.out;
    EXPECT_FALSE(contains(r.out, "Could not open")) << r.out;
}

TEST(Runner, ALogFileTakesEveryMessageWithTimeStampAndTag) {
    TempDir dir;
    write_file(dir / "bad.fscr", "(\n");
    auto r = run_tarvoftp({"-script", "bad.fscr", "-log", "run.log"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "") << "nothing reaches the console while a log file is set";
    std::string log = read_file(dir / "run.log");
    std::vector<std::string> lines;
    ASSERT_TRUE(consoletest::crlf_lines(log, lines)) << log;
    ASSERT_EQ(lines.size(), 2u) << log;
    for (const std::string& line : lines) {
        size_t n = consoletest::stamp_length(line);
        ASSERT_GT(n, 0u) << line;
        EXPECT_EQ(line.substr(n, 6), "[ERR] ") << line;
    }
    EXPECT_TRUE(contains(log, "[ERR] Error: FTP script could not be parsed. 1 parse error(s)\r\n")) << log;

    // -logfile: no time stamps; -append keeps what is there
    r = run_tarvoftp({"-logfile", "plain.log", "-script", "bad.fscr"}, dir.path());
    r = run_tarvoftp({"-logfile", "plain.log", "-append", "-script", "bad.fscr"}, dir.path());
    std::string plain = read_file(dir / "plain.log");
    EXPECT_EQ(plain.rfind("[ERR] Script Engine: Parse Error on line 1", 0), 0u) << plain;
    size_t first = plain.find("could not be parsed"), second = plain.rfind("could not be parsed");
    EXPECT_NE(first, second) << "both runs are in the appended log";
}

TEST(Runner, ALogFileThatCannotBeOpenedIsReportedAndTheConsoleTakesOver) {
    TempDir dir;
    auto r = run_tarvoftp({"-log", dir / "no/such/folder.log", "-script", dir / "missing.fscr"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Error: Could not open log file " + dir.path() + "/no/such/folder.log")) << r.err;
    EXPECT_TRUE(contains(r.out, "Error: Could not open script file")) << r.out;
}

TEST(Runner, ColoursOnlyOnATerminal) {
    TempDir dir;
    auto t = run_tarvoftp_on_terminal({"-script", "missing.fscr"}, dir.path());
    EXPECT_EQ(t.status, 1);
    EXPECT_TRUE(contains(t.out, "\x1b[91mError: Could not open script file missing.fscr\x1b[0m")) << t.out;

    auto plain = run_tarvoftp_on_terminal({"-nocolor", "-script", "missing.fscr"}, dir.path());
    EXPECT_TRUE(contains(plain.out, "Error: Could not open script file")) << plain.out;
    EXPECT_FALSE(contains(plain.out, "\x1b[")) << plain.out;

    auto piped = run_tarvoftp({"-script", "missing.fscr"}, dir.path());
    EXPECT_FALSE(contains(piped.out, "\x1b[")) << piped.out;
}

// A mistyped option is reported, and nothing runs whatever else the command line asks for: the job that cron or
// a task started must not pass for done. Options that the first letter accepts still run.
TEST(Runner, AMistypedOptionRunsNothingAndEndsWithTwo) {
    TempDir dir;
    write_file(dir / "job.fscr", "print \"job ran\";\n");
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string invalid;  // the option reported, "" for none
    };
    const Row rows[] = {
        {{"--script", "job.fscr"}, 2, "--script"},
        {{"-zp", "outbox"}, 2, "-zp"},
        {{"-bogus", "-script", "job.fscr", "-log", "x.log"}, 2, "-bogus"},
        {{"-script", "job.fscr", "-pasive"}, 2, "-pasive"},
        {{"-sftp", "-keyrng", "k.pgp", "-pgplistkeys"}, 2, "-keyrng"},
        {{"-script", "job.fscr", "-verbose", "-nocolor"}, 0, ""},
    };
    for (const Row& row : rows) {
        auto r = run_tarvoftp(row.args, dir.path());
        EXPECT_EQ(r.status, row.status) << row.args[0] << " " << row.args[1] << "\n" << r.out;
        if (row.invalid.empty()) {
            EXPECT_TRUE(contains(r.out, "job ran")) << r.out;
        } else {
            EXPECT_EQ(r.out,
                      "Invalid option: " + row.invalid + "\nNothing was run: tarvoftp -help lists the options\n");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "x.log")) << "the log of a run that did not start";
}

TEST(Runner, UsageErrorsEndWithTwoOnTheTerminalBeforeAnythingRuns) {
    TempDir dir;
    struct Row {
        std::vector<std::string> args;
        std::string out;
    };
    const Row rows[] = {
        {{"--version"}, "Invalid option: --version\nNothing was run: tarvoftp -help lists the options\n"},
        {{"-script", "-log", "x.log"}, "Error: The file name after -script is missing\n"},
        {{"-s", "-log", "x.log"}, "Error: The file name after -s is missing\n"},
    };
    for (const Row& row : rows) {
        auto r = run_tarvoftp(row.args, dir.path());
        EXPECT_EQ(r.status, 2) << row.args[0];
        EXPECT_EQ(r.out, row.out) << "no shell prompt, nothing in a log";
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "x.log"));
}

TEST(Runner, WithoutAScriptTheShellRunsToTheEndOfItsInputAndAFailedOpenIsNoFailureOfIt) {
    TempDir dir;
    auto r = run_tarvoftp({"127.0.0.1:1", "-nocolor"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Connection failed. Could not establish connection to server.\ntarvoftp> \n")) << r.out;
}

TEST(Runner, ExitCodesComeFromTheScriptAndItsFailures) {
    TempDir dir;
    // fileopen of a missing file is a failed command
    const std::string fail = "fileopen read, \"missing.txt\";\n";
    struct Case {
        const char* what;
        std::string script;
        int status;
    };
    const Case cases[] = {
        {"clean run", "print \"ok\";\n", 0},
        {"a failure", fail, 1},
        {"setexitcode 0 after a failure", fail + "setexitcode 0;\n", 1},
        {"setexitcode 5 whatever the failures", fail + "setexitcode 5;\n", 5},
        {"setexitcode 255", "setexitcode 255;\n", 255},
        {"too large for a process status", "setexitcode 256;\n", 255},
        {"far too large", "setexitcode 4294967296;\n", 255},
        {"endscript keeps the code", "setexitcode 7;\nendscript;\nsetexitcode 8;\n", 7},
    };
    for (const Case& c : cases) {
        write_file(dir / "x.fscr", c.script);
        auto r = run_tarvoftp({"-script", "x.fscr"}, dir.path());
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
    }
}

TEST(Runner, SetValuesBecomeEnvironmentAndFmeventVariables) {
    TempDir dir;
    write_file(dir / "env.fscr",
               "getenvvar ~a, \"SPACED\";\n"
               "getenvvar ~b, \"fmevent_type\";\n"
               "print \"[\", ~a, \"] [\", ~b, \"] [\", ~FMEVENT_TYPE, \"] [\", ~FMEVENT_FILE, \"] [\", "
               "~FMEVENT_ABSFILE, \"]\";\n");
    auto r = run_tarvoftp({"-set", "SPACED=\"two  words \"quoted\" \"", "-set", "fmevent_type=add", "-set",
                           "FMEVENT_ABSFILE=/watch/a \"b\".txt", "-script", "env.fscr"},
                          dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "\n[two  words \"quoted\" ] [add] [add] [] [/watch/a \"b\".txt]\n")) << r.out;
    // without any FMEVENT value nothing is placed in front of the script
    r = run_tarvoftp({"-set", "X=1", "-script", "env.fscr"}, dir.path());
    EXPECT_FALSE(contains(r.out, "FMEVENT_TYPE  \"\"")) << r.out;
}

// The scheduler service hands a folder event's run the file it checked, open under the number FMEVENT_FD gives: the
// event's file opened by its name is read only when it is that very file, whatever was renamed over the name since.
TEST(Runner, TheEventsFileIsReadOnlyWhenItIsTheFileTheServiceChecked) {
    TempDir dir;
    const std::string watched = dir / "w", file = watched + "/a.txt", out = dir / "out";
    std::filesystem::create_directories(watched);
    std::filesystem::create_directories(out);
    const std::string
        read = "fileopen read, ~FMEVENT_ABSFILE;\nfilereadline ~line;\nfileclose;\nprint \"[\", ~line, \"]\";\n",
        copy = "ftpcopylocal ~FMEVENT_ABSFILE, \"" + out + "\";\n";
    struct Case {
        std::string script;
        bool swapped;
    };
    for (const Case& c : {Case{read, false}, Case{read, true}, Case{copy, true}}) {
        SCOPED_TRACE(c.script);
        write_file(dir / "job.fscr", c.script);
        write_file(file, "checked\n");
        const int checked = open(file.c_str(), O_RDONLY);
        ASSERT_GT(checked, 2);
        if (c.swapped) {
            write_file(dir / "other.txt", "other\n");
            ASSERT_EQ(rename((dir / "other.txt").c_str(), file.c_str()), 0);
        }
        auto r = run_tarvoftp(
            {"-set", "FMEVENT_FILE=a.txt", "-set", "FMEVENT_ABSFILE=" + file, "-script", dir / "job.fscr", "-nocolor"},
            dir.path(), {"FMEVENT_FD=" + std::to_string(checked)});
        close(checked);
        EXPECT_EQ(r.status, c.swapped ? 1 : 0) << r.out;
        EXPECT_FALSE(contains(r.out, "[other]")) << r.out;
        EXPECT_FALSE(std::filesystem::exists(out + "/a.txt")) << r.out;
        const std::string said = c.swapped ? file +
                                                 ": it is not the file the scheduler service checked for the folder "
                                                 "event (another file has taken its name since), which is not read"
                                           : "[checked]";
        EXPECT_TRUE(contains(r.out, said)) << r.out;
    }
    // A number that names no file open for reading only ends the run before it starts.
    const int writable = open(file.c_str(), O_RDWR);
    auto r = run_tarvoftp(
        {"-set", "FMEVENT_FILE=a.txt", "-set", "FMEVENT_ABSFILE=" + file, "-script", dir / "job.fscr", "-nocolor"},
        dir.path(), {"FMEVENT_FD=" + std::to_string(writable)});
    close(writable);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "Error: FMEVENT_FD=" + std::to_string(writable) +
                         " names no file open for reading only: the file of the folder event cannot be confirmed\n");
}

TEST(Runner, LocalNamesOfAScriptStartFromTheWorkingFolder) {
    TempDir dir;
    write_file(dir / "w.fscr", "fileopen write, \"out.txt\";\nfilewriteline \"written\";\nfileclose;\n");
    auto r = run_tarvoftp({"-script", dir / "w.fscr"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir / "out.txt"), "written\r\n");
}

TEST(Runner, TheLocalReportExampleListsAFolderAndWritesItsReport) {
    TempDir dir;
    std::filesystem::create_directories(dir / "data");
    write_file(dir / "data/a.txt", "abc\n");
    write_file(dir / "data/b.log", "hello\n");
    const char* source = std::getenv("TARVO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    auto r = run_tarvoftp(
        {"-script", std::string(source) + "/examples/local_report.fscr", "-set", "REPORT_FOLDER=data"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    std::string list = read_file(dir / "data/files.lst");
    EXPECT_TRUE(contains(list, "a.txt|0|4|")) << list;
    EXPECT_TRUE(contains(r.out, "Wrote report-")) << r.out;
    size_t at = r.out.find("Wrote ") + 6;
    std::string report = read_file(dir / r.out.substr(at, r.out.find(' ', at) - at));
    EXPECT_TRUE(contains(report, "Folder: data\r\na.txt 4\r\nb.log 6\r\n")) << report;

    // A folder that is not there ends the job: the folder it runs in is not listed in its place.
    r = run_tarvoftp({"-script", std::string(source) + "/examples/local_report.fscr", "-set", "REPORT_FOLDER=gone"},
                     dir.path());
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(contains(r.out, "Could not set local path to " + dir / "gone")) << r.out;
    EXPECT_TRUE(contains(r.out, "Report failed: ")) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "files.lst"));
}

namespace {

// tarvoftp -crashreport on a script that says it started and then waits, killed with SIGSEGV once it started.
// `plant` runs with the process id before the program starts. The output, and the signal it died of (0 when it
// exited).
struct CrashRun {
    std::string out;
    int signal = 0;
};

CrashRun crash_tarvoftp(const TempDir& dir, const std::string& data, const std::function<void(pid_t)>& plant) {
    write_file(dir / "wait.fscr", "print \"started\";\nwaitsecs 30;\n");
    int out[2], go[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        char byte;
        if (read(go[0], &byte, 1) != 1) _exit(126);
        dup2(out[1], 1);
        consoletest::exec_program(dir.path(), {"-crashreport", "-script", "wait.fscr"}, {"TARVO_DATA_DIR=" + data});
    }
    close(out[1]);
    close(go[0]);
    plant(pid);
    (void)!write(go[1], "g", 1);
    close(go[1]);
    CrashRun run;
    // The handlers are in place before the script runs: killed once it said so.
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
        run.out.append(buf, static_cast<size_t>(n));
        if (contains(run.out, "started\n")) {
            kill(pid, SIGSEGV);
            break;
        }
    }
    run.out += consoletest::read_all(out[0]);
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    run.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    return run;
}

}  // namespace

// A crash writes its report into a file the run made when it started, new, in a report folder of its own: a name of
// the report already taken (by a link to a file only root may write, named for the run's pid and start time) gives
// another name, never writing through the link; a report folder that is not the data folder's own refuses the run
// before anything runs.
TEST(Runner, TheCrashReporterWritesOnlyAReportItMadeInAFolderOfItsOwn) {
    struct Case {
        const char* what;
        bool links;  // links named for the run are planted in the report folder
        // Plants what the case needs into the report folder's place, for the run's pid.
        std::function<void(const std::string& reports, pid_t pid)> plant;
        const char* refusal;  // null: the report is written
    };
    const std::vector<Case> cases = {
        {"a report folder of its own", false, [](const std::string&, pid_t) {}, nullptr},
        {"links named for the run in a folder another account owns", true,
         [](const std::string& reports, pid_t) { ASSERT_EQ(chown(reports.c_str(), 65534, 65534), 0); },
         "The folder crashreports belongs to user 65534"},
        {"links named for the run in the report folder", true, [](const std::string&, pid_t) {}, nullptr},
        {"the report folder a link to another folder", false,
         [](const std::string& reports, pid_t) {
             ASSERT_EQ(std::filesystem::remove_all(reports) > 0, true);
             std::filesystem::create_directories(reports + ".elsewhere");
             ASSERT_EQ(symlink((reports + ".elsewhere").c_str(), reports.c_str()), 0);
         },
         "is a symbolic link or not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.links && geteuid() != 0) continue;  // the links lead to a file of root's
        TempDir dir;
        const std::string data = dir / "data", reports = data + "/crashreports", secret = dir / "secret";
        write_file(secret, "root only");
        ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
        std::filesystem::create_directories(reports);
        const CrashRun run = crash_tarvoftp(dir, data, [&](pid_t pid) {
            if (c.links) {
                const long long now = static_cast<long long>(std::time(nullptr));
                for (long long t = now - 2; t < now + 30; ++t) {
                    const std::string link =
                        reports + "/tarvoftp-" + std::to_string(t) + "-" + std::to_string(pid) + ".txt";
                    ASSERT_EQ(symlink(secret.c_str(), link.c_str()), 0);
                }
            }
            c.plant(reports, pid);
        });
        EXPECT_EQ(read_file(secret), "root only");
        if (c.refusal) {
            EXPECT_EQ(run.signal, 0) << run.out;
            EXPECT_TRUE(contains(run.out, "Error: the crash reporter could not be installed: ")) << run.out;
            EXPECT_TRUE(contains(run.out, c.refusal)) << run.out;
            EXPECT_FALSE(contains(run.out, "started")) << run.out;
            continue;
        }
        EXPECT_EQ(run.signal, SIGSEGV) << run.out;
        std::vector<std::string> made;
        for (const auto& e : std::filesystem::directory_iterator(reports))
            if (!e.is_symlink()) made.push_back(e.path());
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(read_file(made[0]).rfind("tarvoftp crashed with signal 11\nBacktrace:\n", 0), 0u)
            << read_file(made[0]);
    }
}

TEST(Runner, ACrashReporterThatCannotBeInstalledStopsTheRunWithAFailure) {
    TempDir dir;
    write_file(dir / "not-a-folder", "x");
    write_file(dir / "ok.fscr", "print \"ran\";\n");
    auto r =
        run_tarvoftp({"-crashreport", "-script", "ok.fscr"}, dir.path(), {"TARVO_DATA_DIR=" + dir / "not-a-folder"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "Error: the crash reporter could not be installed: ")) << r.out;
    EXPECT_FALSE(contains(r.out, "ran")) << r.out;
    // with a usable data folder the run goes on as usual
    r = run_tarvoftp({"-CrashReport", "-script", "ok.fscr"}, dir.path(), {"TARVO_DATA_DIR=" + dir / "data"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "ran\n")) << r.out;
    // A run that did not crash leaves no report.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "data/crashreports"));
}

TEST(Runner, ACommandFileSwitchesProtocolsAndKeepsItsLocalFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir / "down");
    write_file(dir / "cmds.txt", "lcd down\nsftp\nlpwd\nFTPSI\nlcd /no/such/folder\nnosecure\nhelp\n bye\nlpwd\n");
    auto r = run_tarvoftp({"-s:cmds.txt", "-nocolor"}, dir.path());
    EXPECT_EQ(r.out, "Local directory is " + dir.path() +
                         "/down\n"
                         "Current Mode: SFTP (SSH)\n"
                         "Local directory is " +
                         dir.path() +
                         "/down\n"
                         "Current Mode: FTPS Implicit (SSL)\n"
                         "Local directory is " +
                         dir.path() +
                         "/down\n"
                         "Current Mode: FTP (no security)\n"
                         "help is an invalid command\n\n"
                         "Local directory is " +
                         dir.path() + "/down\n");
    EXPECT_EQ(r.status, 1) << "the invalid command fails the run";
}

TEST(Runner, ACommandFileLineIsReadWholeAndByeWithoutAConnectionSaysSo) {
    TempDir dir;
    // a folder whose path is far longer than a line of 390 characters
    std::string deep = dir.path();
    for (int i = 0; i < 6; ++i) deep += "/" + std::string(90, static_cast<char>('a' + i));
    std::filesystem::create_directories(deep);
    write_file(dir / "cmds.txt", "lcd " + deep + "\nbye\nlpwd\n");
    auto r = run_tarvoftp({"-s:cmds.txt"}, dir.path());
    EXPECT_EQ(r.out, "Local directory is " + deep + "\nNot Connected\n");
    EXPECT_EQ(r.status, 0) << "bye ends the file without a failure";
}

TEST(Runner, HelpOptionsPrintTheUsageAndRunNothing) {
    TempDir dir;
    for (const char* arg : {"-h", "-help", "--help", "-?", "-HELP"}) {
        auto r = run_tarvoftp({arg, "-script", "missing.fscr"}, dir.path());
        EXPECT_EQ(r.status, 0) << arg;
        EXPECT_EQ(r.out.rfind("Usage: tarvoftp", 0), 0u) << arg << "\n" << r.out;
        EXPECT_FALSE(contains(r.out, "Could not open")) << arg;
    }
}

namespace {

// The processes whose parent is `pid`.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> found;
    std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; list >> child;) found.push_back(child);
    return found;
}

// True while the signal waits to be delivered to the process.
bool signal_pending(pid_t pid, int signo) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("ShdPnd:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signo - 1)) & 1;
    return false;
}

}  // namespace

// A stop waits for the command in hand (here a local command, which keeps the owner thread); a second signal
// meanwhile ends tarvoftp at once, as the signal does.
TEST(Runner, ASecondSignalWhileStoppingEndsTheRunAtOnce) {
    TempDir dir;
    write_file(dir / "cmds.txt", "!exec sleep 600\nlpwd\n");
    const pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        consoletest::exec_program(dir.path(), {"-s:cmds.txt"}, {});
    }
    ASSERT_GT(pid, 0);
    std::vector<pid_t> sleeping;
    for (int i = 0; i < 500 && sleeping.empty(); ++i) {
        sleeping = children_of(pid);
        if (sleeping.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(sleeping.size(), 1u);
    // Two signals of a kind that arrive before the first was taken count as one: the second is sent once the
    // first is no longer pending.
    kill(pid, SIGTERM);
    for (int i = 0; i < 500 && signal_pending(pid, SIGTERM); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid, SIGTERM);
    int st = 0;
    for (int i = 0; i < 3000 && waitpid(pid, &st, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(sleeping[0], SIGKILL);
    if (waitpid(pid, &st, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        FAIL() << "still running a minute after the second signal";
    }
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), SIGTERM);
}
