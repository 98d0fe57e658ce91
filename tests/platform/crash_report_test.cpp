// The crash reporter writes only the crash of the process that made the report into it.
#include "platform/crash_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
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
    // `before`, when given, is called with the process id before the process installs its reporter.
    explicit Reporting(const std::string& data, const std::function<void(pid_t)>& before = {}) {
        int ready[2], go[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return;
        if (pipe2(go, O_CLOEXEC) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            setenv("TARVO_DATA_DIR", data.c_str(), 1);
            char byte = 0;
            if (read(go[0], &byte, 1) != 1) _exit(3);
            std::string error;
            if (crash_report_install("tarvoftp", &error) != 0) _exit(2);
            (void)!write(ready[1], "r", 1);
            for (;;) pause();
        }
        close(ready[1]);
        close(go[0]);
        if (pid_ > 0 && before) before(pid_);
        (void)!write(go[1], "g", 1);
        close(go[1]);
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

// Names another account made in the shared folder for the reports of the next processes - files, and a link to a
// file elsewhere - do not stop a run: its report takes the next free name, never writing through what is there, and
// is removed as any other once its process has ended.
TEST(CrashReport, AReportNameThatIsTakenGivesAnotherName) {
    testsupport::TempDir dir;
    const std::string data = dir / "data", reports = data + "/crashreports", elsewhere = dir / "elsewhere";
    testsupport::write_file(elsewhere, "kept\n");
    {
        Reporting first(data);  // makes the folder
        ASSERT_GT(first.pid(), 0);
    }
    std::vector<std::string> planted;
    Reporting run(data, [&](pid_t pid) {
        // Every name the process could take in the next minute, and the first few counted names after each.
        const long now = static_cast<long>(std::time(nullptr));
        for (long t = now - 1; t <= now + 60; ++t)
            for (const std::string& suffix : {std::string(), std::string("-1"), std::string("-2")}) {
                const std::string name = "tarvoftp-" + std::to_string(t) + "-" + std::to_string(pid) + suffix + ".txt";
                const std::string path = reports + "/" + name;
                if (t % 2 == 0)
                    ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
                else
                    testsupport::write_file(path, "");
                ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
                planted.push_back(name);
            }
    });
    ASSERT_GT(run.pid(), 0) << "the run goes on";
    std::vector<std::string> made;
    for (const std::string& name : reports_in(reports))
        if (std::find(planted.begin(), planted.end(), name) == planted.end()) made.push_back(name);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].rfind("tarvoftp-", 0), 0u) << made[0];
    EXPECT_NE(made[0].find("-" + std::to_string(run.pid())), std::string::npos) << made[0];
    struct stat st {};
    ASSERT_EQ(lstat((reports + "/" + made[0]).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_size == 0);
    EXPECT_EQ(testsupport::read_file(elsewhere), "kept\n");

    // Killed, it leaves its report; the next run removes it, and nothing of the other account's.
    ASSERT_EQ(run.end_with(SIGKILL), SIGKILL);
    Reporting next(data);
    ASSERT_GT(next.pid(), 0);
    const std::vector<std::string> now = reports_in(reports);
    EXPECT_EQ(std::count(now.begin(), now.end(), made[0]), 0) << "the killed run's report is removed";
    EXPECT_EQ(now.size(), planted.size() + 1);
}
