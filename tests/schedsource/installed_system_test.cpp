// The system as `cmake --install` lays it out, staged with DESTDIR under a prefix of its own and run
// from there with no build tree in sight: every program, the automation library with its SONAME
// link and header, the PAM service, the help pages and the examples are where they belong; the
// installed service writes a unit that names itself and that systemd accepts, and runs, in the
// foreground, a task whose program is the installed console runner.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sched_fixture.h"
#include "support/staged_install.h"
#include "support/temp_dir.h"
#include "taskstore/command_line.h"

using namespace std::chrono_literals;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

bool wait_for_state(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class Installed : public ServiceFolderTest {
protected:
    static void SetUpTestSuite() { install_ = new testsupport::StagedInstall; }
    static void TearDownTestSuite() {
        delete install_;
        install_ = nullptr;
    }
    void SetUp() override {
        if (!install_->available()) GTEST_SKIP() << "TARVO_BUILD_DIR and CMAKE_COMMAND are not set";
        ASSERT_TRUE(install_->ok()) << install_->output();
        root = install_->root();
        ServiceFolderTest::SetUp();
    }

    static testsupport::StagedInstall* install_;
    std::string root;
};

testsupport::StagedInstall* Installed::install_ = nullptr;

TEST_F(Installed, EveryPartIsInItsPlace) {
    for (const char* program : {"tarvoftp", "tarvoscriptgen", "tarvosched", "tarvoschedscp", "tarvologon"}) {
        const std::string path = root + "/bin/" + program;
        EXPECT_EQ(access(path.c_str(), X_OK), 0) << path;
        // The program finds its libraries relative to itself, never in the build tree.
        const std::string dynamic = testsupport::run_output({"readelf", "-d", path});
        EXPECT_EQ(dynamic.find(getenv("TARVO_BUILD_DIR")), std::string::npos) << program << "\n" << dynamic;
    }
    // The library under its SONAME, loadable by the name its clients use.
    struct stat st {};
    ASSERT_EQ(lstat((root + "/lib/libtarvoautomation.so.7").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(testsupport::run_output({"readelf", "-d", root + "/lib/libtarvoautomation.so.7"})
                  .find("Library soname: [libtarvoautomation.so.7]"),
              std::string::npos);
    void* library = dlopen((root + "/lib/libtarvoautomation.so.7").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_NE(dlsym(library, "DllGetClassObject"), nullptr);
    // The header compiles on its own from the installed include folder.
    const std::string source = dir / "client.cpp";
    write_file(source, "#include \"comsource/tarvo_automation.h\"\nint main() { return 0; }\n");
    int status = -1;
    const std::string compiled = testsupport::run_output(
        {"g++", "-std=c++20", "-fsyntax-only", "-I" + root + "/include/tarvo", source}, &status);
    EXPECT_EQ(status, 0) << compiled;

    EXPECT_TRUE(file_exists(install_->staging() + "/etc/pam.d/tarvo-runas"));
    const std::string doc = root + "/share/doc/tarvo";
    for (const char* page : {"html/ftpscript/index_frames.html", "html/mervask/index_frames.html",
                             "examples/transfer_job.fscr", "examples/automation_client.cpp"})
        EXPECT_TRUE(file_exists(doc + "/" + page)) << page;
}

TEST_F(Installed, TheServiceWritesAUnitNamingItselfThatSystemdAccepts) {
    const std::string units = dir / "units", bin = dir / "bin";
    ASSERT_EQ(mkdir(units.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    write_file(bin + "/systemctl", "#!/bin/sh\nexit 0\n");  // no systemd to tell in a test
    ASSERT_EQ(chmod((bin + "/systemctl").c_str(), 0755), 0);
    setenv("TARVO_SYSTEMD_UNIT_DIR", units.c_str(), 1);
    const std::string old_path = getenv("PATH");
    setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    int status = -1;
    const std::string out = testsupport::run_output({root + "/bin/tarvosched", "-installman"}, &status);
    setenv("PATH", old_path.c_str(), 1);
    unsetenv("TARVO_SYSTEMD_UNIT_DIR");
    ASSERT_EQ(status, 0) << out;
    const std::string unit = units + "/TarvoScheduler.service";
    EXPECT_NE(read_file(unit).find("ExecStart=\"" + root + "/bin/tarvosched\"\n"), std::string::npos)
        << read_file(unit);
    const std::string verify = testsupport::run_output({"systemd-analyze", "verify", unit}, &status);
    EXPECT_EQ(status, 0) << verify;
}

TEST_F(Installed, TheServiceRunsATaskOfTheInstalledRunner) {
    const std::string out = dir / "out.txt";
    write_file(dir / "tick.fscr",
               "getenvvar ~out, \"OUT\";\nfileopen append, ~out;\nfilewriteline \"ran\";\nfileclose;\n");
    taskstore::TaskLists lists;
    taskstore::TaskDefinition def;
    def.name = "installed";
    def.program = taskstore::cmdline_quote(root + "/bin/tarvoftp");
    def.arguments =
        "-script " + taskstore::cmdline_quote(dir / "tick.fscr") + " -set OUT=" + taskstore::cmdline_quote(out);
    def.run_as_user = 0;
    add_task(lists, def, stamp_in(1), 0, taskstore::SCHED_UNIT_SECOND, 0);
    save_as_panel(lists);

    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open((dir / "console.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        const std::string program = root + "/bin/tarvosched";
        execl(program.c_str(), program.c_str(), "-debug", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    const bool ran = wait_for_state([&] { return file_exists(out) && read_file(out) == "ran\r\n"; });
    const bool completed =
        wait_for_state([&] { return log_text().find("Task process installed has completed") != std::string::npos; });
    kill(pid, SIGINT);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    EXPECT_TRUE(ran) << log_text() << read_file(dir / "console.txt");
    EXPECT_TRUE(completed) << log_text();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(dir / "console.txt");
}

}  // namespace
