// The log-file side of the console sink: time stamps, tags, line assembly and roll-over.
#include "consolesource/console_output.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#include "log_lines.h"
#include "support/temp_dir.h"

using namespace console;
using testsupport::read_file;
using testsupport::TempDir;

// The rows cover the turns of the twelve-hour clock: hour 0 is written 12 AM, hour 12 stays 12 PM
// and hour 13 becomes 1 PM. Minutes and seconds keep two digits, the other numbers have no leading
// zero.
TEST(ConsoleOutput, TimeStampsUseATwelveHourClockWithoutLeadingZeros) {
    struct Case {
        int year, month, day, hour, minute, second;
        const char* text;
    };
    const Case cases[] = {
        {2026, 3, 7, 21, 5, 3, "3/7/2026 9:05:03 PM"},     {2026, 1, 1, 0, 5, 0, "1/1/2026 12:05:00 AM"},
        {2026, 1, 1, 12, 5, 0, "1/1/2026 12:05:00 PM"},    {2025, 12, 31, 11, 59, 59, "12/31/2025 11:59:59 AM"},
        {2040, 10, 10, 13, 0, 9, "10/10/2040 1:00:09 PM"},
    };
    for (const Case& c : cases) {
        std::tm t{};
        // std::tm counts years from 1900 and months from 0, so March 2026 is stored as 126 and 2.
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        EXPECT_EQ(con_format_timestamp(t), c.text);
    }
}

TEST(ConsoleOutput, LogFileLinesCarryOneTagAndEndWithCrLf) {
    TempDir dir;
    SinkSettings s;
    s.log_file = dir / "run.log";
    s.colour = true;  // a log file never gets colour escapes
    ASSERT_EQ(con_sink_open(s), 0);
    // The last argument tells whether the line ends. These three calls build one line, which keeps
    // the tag of its first part although a warning and an error follow.
    con_write_message(LOG_INFO, "Connecting ", false);
    con_write_message(LOG_WARNING, "to host ", false);
    con_write_message(LOG_ERROR, "done", true);
    // The text brings its own newline, so the sink adds no CR LF and this line ends with a bare LF
    // in the expected text.
    con_write_message(LOG_ERROR, "ends with its own newline\n", true);
    con_write_message(LOG_SENT, "USER me", true);
    con_write_message(LOG_RECEIVED, "230 ok", true);
    con_write_message(LOG_WARNING, "careful", true);
    // A category the sink does not know gets the blank tag and is still written.
    con_write_message(999, "odd category", true);
    // An empty message is not skipped: it gives a line with the tag alone.
    con_write_message(LOG_INFO, "", true);
    con_sink_close();
    EXPECT_EQ(read_file(dir / "run.log"),
              "[   ] Connecting to host done\r\n"
              "[ERR] ends with its own newline\n"
              "[CMD] USER me\r\n"
              "[RSP] 230 ok\r\n"
              "[WRN] careful\r\n"
              "[   ] odd category\r\n"
              "[   ] \r\n");
}

TEST(ConsoleOutput, TimeStampsPrefixEveryLineWhenAsked) {
    TempDir dir;
    SinkSettings s;
    s.log_file = dir / "ts.log";
    s.timestamps = true;
    ASSERT_EQ(con_sink_open(s), 0);
    // Two calls make one line, so one stamp is expected in front of it and none in the middle.
    con_write_message(LOG_INFO, "part ", false);
    con_write_message(LOG_INFO, "whole", true);
    con_write_message(LOG_ERROR, "second", true);
    con_sink_close();
    std::vector<std::string> lines;
    ASSERT_TRUE(consoletest::crlf_lines(read_file(dir / "ts.log"), lines));
    ASSERT_EQ(lines.size(), 2u);
    // The stamp holds the time of the run and cannot be compared with a fixed text. Its length is
    // measured instead, where 0 would mean that no stamp was found, and the rest of the line is
    // compared.
    size_t n0 = consoletest::stamp_length(lines[0]), n1 = consoletest::stamp_length(lines[1]);
    ASSERT_GT(n0, 0u) << lines[0];
    ASSERT_GT(n1, 0u) << lines[1];
    EXPECT_EQ(lines[0].substr(n0), "[   ] part whole");
    EXPECT_EQ(lines[1].substr(n1), "[ERR] second");
}

TEST(ConsoleOutput, AppendKeepsTheOldLinesAndTruncateDropsThem) {
    TempDir dir;
    std::string path = dir / "a.log";
    testsupport::write_file(path, "old line\r\n");
    SinkSettings s;
    s.log_file = path;
    s.append = true;
    ASSERT_EQ(con_sink_open(s), 0);
    con_write_message(LOG_INFO, "new", true);
    con_sink_close();
    EXPECT_EQ(read_file(path), "old line\r\n[   ] new\r\n");
    // The same settings are opened again with only append changed, so the two lines now in the
    // file must both be gone.
    s.append = false;
    ASSERT_EQ(con_sink_open(s), 0);
    con_write_message(LOG_INFO, "fresh", true);
    con_sink_close();
    EXPECT_EQ(read_file(path), "[   ] fresh\r\n");
}

TEST(ConsoleOutput, AnAppendedLogRollsOverCountingItsExistingSize) {
    TempDir dir;
    std::string path = dir / "roll.log";
    testsupport::write_file(path, std::string(900, 'o') + "\r\n");
    SinkSettings s;
    s.log_file = path;
    s.append = true;
    // Each line takes 42 bytes in the file: 6 for the tag, 34 of text and 2 for CR LF. The size
    // goes from 902 to 944, 986 and 1028, so only the third line crosses the limit.
    s.rollover = 1000;
    ASSERT_EQ(con_sink_open(s), 0);
    // 902 bytes are there already: the third line of 40 bytes passes the limit of 1000
    for (int i = 0; i < 3; ++i) con_write_message(LOG_INFO, "line " + std::to_string(i) + std::string(28, '.'), true);
    con_sink_close();
    std::string text = read_file(path);
    const std::string head = "Rolled file (rollover size was set to 1000 bytes)\r\n";
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    // After the roll-over 500 bytes of log, half the limit, stand behind the heading. The newest
    // line must be among them, whole.
    EXPECT_EQ(text.size(), head.size() + 500);
    EXPECT_NE(text.find("[   ] line 2" + std::string(28, '.') + "\r\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST(ConsoleOutput, ALogFileThatCannotBeOpenedFallsBackToTheConsole) {
    TempDir dir;
    SinkSettings s;
    s.log_file = dir / "missing-folder/x.log";
    // The result is 1 where a usable log gives 0, and the sink is closed after a failed open as
    // well.
    EXPECT_EQ(con_sink_open(s), 1);
    con_sink_close();
}

// A log is a regular file: a device such as /dev/full is refused at the open.
// A log named by a link that another local user planted is never opened: it would empty or write into any file.
TEST(ConsoleOutput, ALogNamedByALinkIsRefused) {
    TempDir dir;
    testsupport::write_file(dir / "victim", "precious");
    ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "job.log").c_str()), 0);
    SinkSettings s;
    s.log_file = dir / "job.log";
    // Both ways of opening are tried because they would harm the target differently: one empties
    // it, the other adds to it.
    for (bool append : {false, true}) {
        s.append = append;
        testing::internal::CaptureStderr();
        EXPECT_EQ(con_sink_open(s), 1);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Too many levels of symbolic links"), std::string::npos);
        con_sink_close();
    }
    EXPECT_EQ(testsupport::read_file(dir / "victim"), "precious");
}

TEST(ConsoleOutput, ALogFileThatTakesNoMoreHandsTheRestToTheConsole) {
    TempDir dir;
    SinkSettings s;
    s.log_file = dir / "full.log";
    // Appending matters here: a truncating open would empty the file and make room below the
    // limit, and no write would fail.
    s.append = true;
    s.colour = false;
    // The log already holds as much as a file may grow to: every write of it fails with "File too large".
    constexpr rlim_t LIMIT = 1 << 20;
    testsupport::write_file(s.log_file, std::string(LIMIT, 'x'));
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be put back
    // without special rights.
    small.rlim_cur = LIMIT;
    // A write past the limit also raises SIGXFSZ, which ends the process by default. Once it is
    // ignored, the write just fails with an error that the sink can handle.
    sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ASSERT_EQ(con_sink_open(s), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    con_write_message(LOG_INFO, "first", true);
    con_write_message(LOG_ERROR, "second", true);
    con_sink_close();
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    // Limit and signal handler belong to the whole process, so they are restored before the checks
    // and before any later test writes a file.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    // The message whose write failed is not lost but printed, and the next one follows it. The
    // console lines carry no tag, and the error below is reported once, not per message.
    EXPECT_EQ(out, "first\nsecond\n");
    EXPECT_EQ(err, "Error: Could not write to log file " + s.log_file +
                       " (File too large); messages go to the console\n");
    s.log_file = "/dev/full";
    EXPECT_EQ(con_sink_open(s), 1);
    con_sink_close();
}
