// The crash reporter writes only the crash of the process that made the report into it.
#include "platform/crash_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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
