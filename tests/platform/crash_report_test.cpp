// The crash reporter writes only the crash of the process that made the report into it.
#include "platform/crash_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

// A child forked from a process with a crash reporter closes what it inherited and opens files of its own, which
// may take the report's descriptor number; then it crashes. Nothing of its crash goes into those files.
TEST(CrashReport, AForkedChildsCrashIsNeverWrittenIntoAFileOfItsOwn) {
    testsupport::TempDir dir;
    const std::string data = dir / "data", mine = dir / "mine";
    ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        setenv("TARVO_DATA_DIR", data.c_str(), 1);
        std::string error;
        if (crash_report_install("tarvoftp", &error) != 0) _exit(2);
        const pid_t child = fork();
        if (child == 0) {
            for (int fd = 3; fd < 64; ++fd) close(fd);
            for (int i = 0; i < 16; ++i)
                if (open((mine + "/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600) < 0) _exit(3);
            raise(SIGSEGV);
            _exit(4);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) _exit(5);
        _exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0);
    for (const auto& file : std::filesystem::directory_iterator(mine))
        EXPECT_EQ(std::filesystem::file_size(file.path()), 0u) << file.path();
    // The report of the program that made it is left as it was: nothing crashed there.
    for (const auto& file : std::filesystem::directory_iterator(data + "/crashreports"))
        EXPECT_EQ(std::filesystem::file_size(file.path()), 0u) << file.path();
}

}  // namespace

namespace {

// A process with a crash reporter that waits to be ended (killed when the test leaves it running).
class Reporting {
public:
    explicit Reporting(const std::string& data) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            setenv("TARVO_DATA_DIR", data.c_str(), 1);
            std::string error;
            if (crash_report_install("tarvoftp", &error) != 0) _exit(2);
            (void)!write(ready[1], "r", 1);
            for (;;) pause();
        }
        close(ready[1]);
        char byte = 0;
        if (pid_ > 0 && read(ready[0], &byte, 1) != 1) end_with(SIGKILL);
        close(ready[0]);
    }
    ~Reporting() {
        if (pid_ > 0) end_with(SIGKILL);
    }
    Reporting(const Reporting&) = delete;
    Reporting& operator=(const Reporting&) = delete;
    // The process id once its report is made; 0 when it could not start.
    pid_t pid() const { return pid_; }
    // Sends the signal; the signal the process died of (0 when it exited).
    int end_with(int sig) {
        kill(pid_, sig);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        pid_ = 0;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

private:
    pid_t pid_ = 0;
};

std::vector<std::string> reports_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(folder)) names.push_back(file.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A signal that ends a process without a crash leaves no empty report: SIGTERM removes it as a clean end does;
// what SIGKILL leaves is removed when the program next starts, while the report of a process that still runs stays.
TEST(CrashReport, AnEndedProcessLeavesNoEmptyReport) {
    testsupport::TempDir dir;
    const std::string data = dir / "data", reports = data + "/crashreports";
    for (int sig : {SIGTERM, SIGHUP}) {
        Reporting run(data);
        ASSERT_GT(run.pid(), 0);
        EXPECT_EQ(reports_in(reports).size(), 1u);
        EXPECT_EQ(run.end_with(sig), sig) << "it ends as the signal ends it";
        EXPECT_EQ(reports_in(reports), std::vector<std::string>{}) << strsignal(sig);
        std::filesystem::remove_all(reports);
    }

    Reporting killed(data);
    ASSERT_GT(killed.pid(), 0);
    const pid_t killed_pid = killed.pid();
    ASSERT_EQ(killed.end_with(SIGKILL), SIGKILL);
    const std::vector<std::string> left = reports_in(reports);
    ASSERT_EQ(left.size(), 1u);
    // Another program's report and a report with something in it are no business of this one.
    testsupport::write_file(reports + "/" + left[0].substr(0, 8) + "x" + left[0].substr(8), "");
    testsupport::write_file(reports + "/tarvoftp-1-" + std::to_string(killed_pid) + ".txt", "tarvoftp crashed");

    Reporting running(data);
    ASSERT_GT(running.pid(), 0);
    const std::vector<std::string> now = reports_in(reports);
    EXPECT_EQ(std::count(now.begin(), now.end(), left[0]), 0) << "the killed process's report is removed";
    EXPECT_EQ(now.size(), 3u);
    Reporting second(data);
    ASSERT_GT(second.pid(), 0);
    EXPECT_EQ(reports_in(reports).size(), 4u) << "the report of a process that runs stays";
    EXPECT_EQ(second.end_with(SIGTERM), SIGTERM);
    EXPECT_EQ(running.end_with(SIGTERM), SIGTERM);
    EXPECT_EQ(reports_in(reports).size(), 2u);
}
