// The service log: its line format, its kinds, line ends, whole lines from many threads, roll-over
// and the file's mode.
#include "schedsource/service_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/secure_folder.h"
#include "support/temp_dir.h"

using namespace sched;

namespace {

class ServiceLog : public ::testing::Test {
protected:
    void SetUp() override {
        // A data folder shared as an installation makes it (root's group stands in for "tarvo"),
        // so that the log gets the mode of a shared folder.
        setenv("TARVO_SHARED_GROUP", "root", 1);
        std::string error;
        if (geteuid() == 0) {
            ASSERT_EQ(secure_folder_make_shared(data, &error), 0) << error;
        }
        setenv("TARVO_DATA_DIR", (geteuid() == 0 ? data : dir.path()).c_str(), 1);
        ASSERT_EQ(taskstore::store_open(store, taskstore::STORE_ROLE_SERVICE, &error), 0) << error;
    }
    void TearDown() override {
        taskstore::store_close(store);
        unsetenv("TARVO_DATA_DIR");
        unsetenv("TARVO_SHARED_GROUP");
    }
    std::string log_path() const { return store.data_folder + "logs/tarvosched.log"; }
    std::string log_text() { return testsupport::read_file(log_path()); }
    // The mode a shared data folder gives the log (a personal one keeps it to its owner).
    static unsigned log_mode() { return geteuid() == 0 ? 0640u : 0600u; }
    static std::vector<std::string> lines_of(const std::string& text) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(text.substr(start, end - start));
        if (start < text.size()) lines.push_back(text.substr(start));
        return lines;
    }

    testsupport::TempDir dir;
    const std::string data = dir / "data";
    taskstore::StoreContext store;
};

// A log line "MM/DD/YYYY hh:mm:ss AM: [KIND] text": true with its kind and text.
bool parse_line(const std::string& line, std::string& kind, std::string& text) {
    // '0' a digit, 'X' AM or PM, 'K' the kind.
    const std::string shape = "00/00/0000 00:00:00 XX: [KKKK] ";
    if (line.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char want = shape[i];
        if (want == '0' ? !std::isdigit(static_cast<unsigned char>(line[i]))
                        : want != 'X' && want != 'K' && line[i] != want)
            return false;
    }
    const std::string ampm = line.substr(20, 2);
    kind = line.substr(25, 4);
    if ((ampm != "AM" && ampm != "PM") || (kind != "NOTE" && kind != "WARN" && kind != "FAIL")) return false;
    const int hour = std::stoi(line.substr(11, 2));
    if (hour < 1 || hour > 12) return false;
    text = line.substr(shape.size());
    return true;
}

TEST(ServiceLogFormat, TwelveHourClockWithLeadingZeros) {
    struct Case {
        int year, month, day, hour, minute, second;
        const char* text;
    } const cases[] = {
        {2025, 7, 3, 14, 5, 9, "07/03/2025 02:05:09 PM:"}, {2025, 1, 1, 0, 0, 0, "01/01/2025 12:00:00 AM:"},
        {2025, 1, 1, 12, 0, 0, "01/01/2025 12:00:00 PM:"}, {2025, 12, 31, 23, 59, 59, "12/31/2025 11:59:59 PM:"},
        {2040, 2, 29, 1, 2, 3, "02/29/2040 01:02:03 AM:"}, {2025, 10, 9, 11, 59, 59, "10/09/2025 11:59:59 AM:"},
    };
    for (const Case& c : cases) {
        std::tm t{};
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        EXPECT_EQ(slog_time_text(t), c.text);
    }
    EXPECT_STREQ(slog_tag(SLOG_NOTE), " [NOTE] ");
    EXPECT_STREQ(slog_tag(SLOG_WARN), " [WARN] ");
    for (int kind : {SLOG_FAIL, 0, 99, -1}) EXPECT_STREQ(slog_tag(kind), " [FAIL] ");
    EXPECT_EQ(slog_format("Scheduler task %s (ri=%d of %d)", "x", 0, 2), "Scheduler task x (ri=0 of 2)");
}

TEST_F(ServiceLog, LinesEndsAndControlCharacters) {
    slog_write(store, "The Scheduler has started", SLOG_NOTE);
    slog_write(store, "ends in LF\n", SLOG_WARN);
    slog_write(store, "ends in CR\r", 99);
    slog_write(store, "a name\nwith\rline ends\x01 and\ttab", SLOG_NOTE);
    slog_write(store, "caf\xc3\xa9", SLOG_NOTE);
    const std::string text = log_text();
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    std::string kind, body;
    ASSERT_TRUE(parse_line(lines[0], kind, body)) << lines[0];
    EXPECT_EQ(kind, "NOTE");
    EXPECT_EQ(body, "The Scheduler has started");
    // No CR LF after a text that ends in LF or CR: the next line follows it directly.
    ASSERT_TRUE(parse_line(lines[1], kind, body)) << lines[1];
    EXPECT_EQ(kind, "WARN");
    EXPECT_NE(body.find("ends in LF\n"), std::string::npos);
    EXPECT_NE(body.find(" [FAIL] ends in CR\r"), std::string::npos);
    EXPECT_NE(body.find(" [NOTE] a name?with?line ends? and\ttab"), std::string::npos) << body;
    ASSERT_TRUE(parse_line(lines[2], kind, body)) << lines[2];
    EXPECT_EQ(body, "caf\xc3\xa9");

    struct stat st;
    ASSERT_EQ(stat(log_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, log_mode());
    ASSERT_EQ(stat((store.data_folder + "logs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, geteuid() == 0 ? 0750u : 0700u);
}

TEST_F(ServiceLog, LinesOfManyThreadsStayWhole) {
    constexpr int THREADS = 8, LINES = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < LINES; ++i)
                slog_write(store, "thread " + std::to_string(t) + " line " + std::to_string(i), SLOG_NOTE);
        });
    for (std::thread& t : threads) t.join();
    const std::vector<std::string> lines = lines_of(log_text());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(THREADS * LINES));
    std::vector<int> next(THREADS, 0);
    for (const std::string& line : lines) {
        std::string kind, body;
        ASSERT_TRUE(parse_line(line, kind, body)) << line;
        int thread = -1, number = -1;
        ASSERT_EQ(std::sscanf(body.c_str(), "thread %d line %d", &thread, &number), 2) << line;
        ASSERT_TRUE(thread >= 0 && thread < THREADS);
        EXPECT_EQ(number, next[thread]++);  // each thread's lines in its order
        EXPECT_EQ(body, "thread " + std::to_string(thread) + " line " + std::to_string(number));
    }
}

TEST_F(ServiceLog, RollsOverKeepingTheNewestBytesAndWholeLines) {
    const std::string filler(200, 'x');
    int written = 0;
    // Lines of about 240 bytes: the 2097152 bytes are passed after about 8,700 of them.
    while (log_text().compare(0, 6, "Rolled") != 0) {
        ASSERT_LT(written, 20000);
        for (int i = 0; i < 500; ++i) slog_write(store, std::to_string(written++) + " " + filler, SLOG_NOTE);
    }
    for (int i = 0; i < 20; ++i) slog_write(store, std::to_string(written++) + " " + filler, SLOG_NOTE);
    const std::string text = log_text();
    const std::string header = "Rolled file (rollover size was set to 2097152 bytes)\r\n";
    ASSERT_EQ(text.compare(0, header.size(), header), 0) << text.substr(0, 100);
    EXPECT_LT(text.size(), header.size() + 1024000 + 520 * 300);
    EXPECT_GT(text.size(), header.size() + 1024000 - 300);
    // After the header every line is whole, and the numbers run on.
    std::vector<std::string> lines = lines_of(text.substr(header.size()));
    ASSERT_GT(lines.size(), 100u);
    int last = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string kind, body;
        ASSERT_TRUE(parse_line(lines[i], kind, body)) << i << ": " << lines[i].substr(0, 80);
        const int n = std::stoi(body);
        if (last >= 0) {
            EXPECT_EQ(n, last + 1);
        }
        last = n;
    }
    EXPECT_EQ(last, written - 1);
    struct stat st;
    ASSERT_EQ(stat(log_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, log_mode());
}

// A small limit and many roll-overs, while another holder keeps a lock on the log file (a program that
// inherited it, say): every roll-over keeps whole lines, and the log never stops.
TEST_F(ServiceLog, RollsOverAnyNumberOfTimes) {
    constexpr std::int64_t LIMIT = 4096;
    engine::file_set_rollover(store.log_file, LIMIT);
    const int other = ::open(log_path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_SH), 0);
    const std::string header = "Rolled file (rollover size was set to 4096 bytes)\r\n";
    int rolls = 0;
    int written = 0;
    for (int round = 0; round < 40; ++round) {
        // Lines of several lengths, so that the cuts fall anywhere in a line.
        for (int i = 0; i < 37; ++i, ++written)
            slog_write(store, std::to_string(written) + " " + std::string(static_cast<std::size_t>(written % 97), 'y'),
                       SLOG_NOTE);
        const std::string text = log_text();
        ASSERT_LE(text.size(), static_cast<std::size_t>(LIMIT) + 200) << "round " << round;
        if (text.compare(0, header.size(), header) != 0) continue;
        ++rolls;
        const std::vector<std::string> lines = lines_of(text.substr(header.size()));
        ASSERT_FALSE(lines.empty());
        int last = -1;
        for (const std::string& line : lines) {
            std::string kind, body;
            ASSERT_TRUE(parse_line(line, kind, body)) << "round " << round << ": " << line;
            const int n = std::stoi(body);
            if (last >= 0) {
                ASSERT_EQ(n, last + 1);
            }
            last = n;
        }
        EXPECT_EQ(last, written - 1);
    }
    EXPECT_GE(rolls, 30);
    ::close(other);
}

// The lines that say runs ran again (a scheduled run, folder events) are counted as a roll-over drops them: whatever
// rolled out, the count after the new log's first line and the lines still in the log tell of every run that ran
// again, however many times the log rolled.
TEST_F(ServiceLog, ARollOverKeepsTheCountOfTheRunsThatRanAgain) {
    constexpr std::int64_t LIMIT = 4096;
    engine::file_set_rollover(store.log_file, LIMIT);
    const std::string header = "Rolled file (rollover size was set to 4096 bytes)\r\n";
    const std::string counted = "The lines rolled out of this log told of ";
    int runs = 0, events = 0, rolls = 0;
    std::size_t size = 0;
    for (int i = 0; i < 300; ++i) {
        if (i % 7 == 0) {
            slog_write(store, "Scheduler task t" + std::to_string(i) + " " + SLOG_RUN_AGAIN, SLOG_WARN);
            ++runs;
        } else if (i % 11 == 0) {
            slog_write(store, std::to_string(i % 5 + 1) + " monitored events for task w " + SLOG_EVENTS_AGAIN,
                       SLOG_WARN);
            events += i % 5 + 1;
        } else {
            slog_write(store, "Scheduler task t" + std::to_string(i) + " has started execution", SLOG_NOTE);
        }
        const std::string text = log_text();
        rolls += text.size() < size ? 1 : 0;
        size = text.size();
        if (text.compare(0, header.size(), header) != 0) continue;
        const std::vector<std::string> lines = lines_of(text.substr(header.size()));
        int told_runs = 0, told_events = 0;
        for (std::size_t n = 0; n < lines.size(); ++n) {
            std::string kind, body;
            ASSERT_TRUE(parse_line(lines[n], kind, body)) << lines[n];
            if (body.rfind(counted, 0) == 0) {
                EXPECT_EQ(n, 0u) << "the count is the first line after the roll-over's";
                EXPECT_EQ(kind, "WARN");
                int r = 0, e = 0;
                ASSERT_EQ(std::sscanf(body.c_str() + counted.size(),
                                      "%d scheduled runs and %d monitored events that ran again because the service "
                                      "ended before they finished",
                                      &r, &e),
                          2)
                    << body;
                told_runs += r;
                told_events += e;
            } else if (body.find(SLOG_RUN_AGAIN) != std::string::npos) {
                ++told_runs;
            } else if (body.find(SLOG_EVENTS_AGAIN) != std::string::npos) {
                told_events += std::stoi(body);
            }
        }
        ASSERT_EQ(told_runs, runs) << "line " << i;
        ASSERT_EQ(told_events, events) << "line " << i;
    }
    EXPECT_GE(rolls, 3);
}

// A log file that takes no more lines: its lines go to standard error, after one line that says so;
// once it takes lines again, it counts the lines that went elsewhere.
TEST_F(ServiceLog, ALogThatCannotBeWrittenIsReportedOnStandardError) {
    slog_write(store, "before", SLOG_NOTE);
    const int writable = ::dup(store.log_file.fd);
    const int read_only = ::open(log_path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writable, 0);
    ASSERT_GE(read_only, 0);
    ASSERT_GE(::dup2(read_only, store.log_file.fd), 0);
    testing::internal::CaptureStderr();
    slog_write(store, "lost one", SLOG_WARN);
    slog_write(store, "lost two", SLOG_NOTE);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_GE(::dup2(writable, store.log_file.fd), 0);
    ::close(writable);
    ::close(read_only);
    slog_write(store, "after", SLOG_NOTE);

    std::vector<std::string> said;
    std::size_t start = 0;
    for (std::size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string kind, body;
        ASSERT_TRUE(parse_line(err.substr(start, end - start), kind, body)) << err;
        said.push_back(kind + " " + body);
    }
    ASSERT_EQ(said.size(), 3u) << err;
    EXPECT_EQ(said[0].compare(0, 5 + 16 + log_path().size(), "FAIL The service log " + log_path()), 0) << said[0];
    EXPECT_NE(said[0].find("cannot be written: Bad file descriptor"), std::string::npos) << said[0];
    EXPECT_EQ(said[1], "WARN lost one");
    EXPECT_EQ(said[2], "NOTE lost two");

    std::vector<std::string> logged;
    for (const std::string& line : lines_of(log_text())) {
        std::string kind, body;
        ASSERT_TRUE(parse_line(line, kind, body)) << line;
        logged.push_back(kind + " " + body);
    }
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0], "NOTE before");
    EXPECT_EQ(logged[2], "NOTE after");
    EXPECT_EQ(logged[1], "WARN 2 lines of the service log went to standard error and the system log while " +
                             log_path() + " could not be written");
}

TEST(ServiceLogFallback, WithoutALogFileLinesGoToTheSystemLog) {
    taskstore::StoreContext closed;  // its log is not open: nothing may fail or crash
    slog_write(closed, "The Scheduler has started", SLOG_NOTE);
    SUCCEED();
}

}  // namespace
