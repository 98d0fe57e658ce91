// Logging a user on through PAM and running a program as that user. The tests need root: they
// make a throw-away account and install the system's PAM service file, as an installation does.
#include "platform/run_as.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "support/throwaway_user.h"

namespace {

constexpr const char* RUNAS_PASSWORD = "Throw-away 7%pass";

class RunAs : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
        ASSERT_EQ(testsupport::install_runas_pam_service(), "");
        ASSERT_TRUE(user.ok()) << user.error();
    }
    std::string run_as(const std::vector<std::string>& argv, int64_t limit_ms = 0, ProcessResult* out = nullptr) {
        RunAsLogin login;
        std::string reason;
        EXPECT_EQ(runas_login(user.name(), RUNAS_PASSWORD, login, &reason), 0) << reason;
        EXPECT_TRUE(login.logged_in());
        ProcessRequest request;
        request.argv = argv;
        request.identity = &login.identity();
        request.time_limit_ms = limit_ms;
        std::string output;
        request.on_output = [&](const char* data, size_t size) { output.append(data, size); };
        ProcessResult result;
        EXPECT_EQ(proc_run(request, result), 0);
        if (out) *out = result;
        return output;
    }
    testsupport::ThrowawayUser user{RUNAS_PASSWORD};
};

TEST_F(RunAs, TheProgramRunsAsTheUserWithTheUsersOwnEnvironment) {
    setenv("TARVO_PARENT_SECRET", "must-not-leak", 1);
    EXPECT_EQ(run_as({"id", "-un"}), user.name() + "\n");
    passwd* pw = getpwnam(user.name().c_str());
    ASSERT_NE(pw, nullptr);
    group* gr = getgrgid(pw->pw_gid);
    ASSERT_NE(gr, nullptr);
    EXPECT_EQ(run_as({"id", "-gn"}), std::string(gr->gr_name) + "\n");
    EXPECT_EQ(run_as({"pwd"}), user.home() + "\n");
    const std::string env = run_as({"env"});
    EXPECT_NE(env.find("HOME=" + user.home() + "\n"), std::string::npos) << env;
    EXPECT_NE(env.find("USER=" + user.name() + "\n"), std::string::npos) << env;
    EXPECT_NE(env.find("LOGNAME=" + user.name() + "\n"), std::string::npos) << env;
    EXPECT_NE(env.find("PATH="), std::string::npos) << env;
    EXPECT_EQ(env.find("TARVO_PARENT_SECRET"), std::string::npos) << env;
    unsetenv("TARVO_PARENT_SECRET");
    // The user cannot become root again.
    ProcessResult result;
    run_as({"sh", "-c", "exec su -c true root </dev/null"}, 20000, &result);
    EXPECT_NE(result.exit_code, 0);
}

TEST_F(RunAs, AWrongPasswordOrUnknownUserStartsNothing) {
    RunAsLogin login;
    std::string reason;
    EXPECT_EQ(runas_login(user.name(), "wrong password", login, &reason), 1);
    EXPECT_FALSE(login.logged_in());
    EXPECT_NE(reason.find("authentication failed"), std::string::npos) << reason;
    EXPECT_EQ(runas_login(user.name(), "", login, &reason), 1);
    EXPECT_EQ(runas_login("tvtest-no-such-user", RUNAS_PASSWORD, login, &reason), 1);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(runas_login("", RUNAS_PASSWORD, login, &reason), 1);
}

TEST_F(RunAs, ALockedOrExpiredAccountCannotBeUsed) {
    RunAsLogin login;
    std::string reason;
    int status = -1;
    testsupport::run_output("/usr/sbin/usermod", {"-e", "1", user.name()}, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(runas_login(user.name(), RUNAS_PASSWORD, login, &reason), 1);
    EXPECT_NE(reason.find("the account cannot be used"), std::string::npos) << reason;
    testsupport::run_output("/usr/sbin/usermod", {"-e", "", "-L", user.name()}, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(runas_login(user.name(), RUNAS_PASSWORD, login, &reason), 1);
    EXPECT_FALSE(login.logged_in());
}

TEST_F(RunAs, TheTimeLimitEndsTheUsersProgram) {
    ProcessResult result;
    run_as({"sh", "-c", "sleep 60 & sleep 60"}, 1000, &result);
    EXPECT_EQ(result.timed_out, 1);
    // Nothing of the user's is left running.
    int status = -1;
    std::string left;
    for (int i = 0; i < 50; ++i) {
        left = testsupport::run_output("pgrep", {"-u", user.name()}, &status);
        if (status != 0) break;
        usleep(100000);
    }
    EXPECT_NE(status, 0) << "still running: " << left;
}

// A logon done in the process that runs the program: it reports the identity, and the program's end is
// the run's; a refused logon says why and starts nothing.
TEST_F(RunAs, ALogonInTheRunsOwnProcessRunsTheProgramAsTheUser) {
    RunAsStart logon;
    logon.user = user.name();
    logon.password = RUNAS_PASSWORD;
    ProcessIdentity seen;
    logon.on_logged_in = [&](const ProcessIdentity& id) { seen = id; };
    ProcessRequest request;
    request.argv = {"sh", "-c", "id -un; pwd; exit 3"};
    std::string output;
    request.on_output = [&](const char* data, size_t size) { output.append(data, size); };
    ProcessResult result;
    EXPECT_EQ(runas_proc_run(logon, request, result), 0);
    EXPECT_FALSE(logon.logon_failed);
    EXPECT_TRUE(logon.password.empty());
    EXPECT_EQ(output, user.name() + "\n" + user.home() + "\n");
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(seen.uid, getpwnam(user.name().c_str())->pw_uid);
    EXPECT_EQ(seen.home, user.home());

    request.argv = {"sh", "-c", "sleep 60"};
    request.time_limit_ms = 500;
    logon.password = RUNAS_PASSWORD;
    EXPECT_EQ(runas_proc_run(logon, request, result), 0);
    EXPECT_EQ(result.timed_out, 1);
    EXPECT_EQ(result.signal, SIGTERM);

    logon.password = "wrong password";
    EXPECT_EQ(runas_proc_run(logon, request, result), 1);
    EXPECT_TRUE(logon.logon_failed);
    EXPECT_EQ(result.started, 0);
    EXPECT_NE(logon.reason.find("authentication failed"), std::string::npos) << logon.reason;
}

// An account whose password is hashed as the system hashes a user's (yescrypt on Debian): the logon program
// answers the PAM module's repeated hash of a password from the first, and still refuses a wrong password,
// also one that follows the right one, and a right one after a wrong one.
TEST_F(RunAs, TheLogonProgramChecksASystemHashedPasswordEveryTime) {
    testsupport::ThrowawayUser own{RUNAS_PASSWORD, testsupport::AccountHash::system};
    ASSERT_TRUE(own.ok()) << own.error();
    ASSERT_EQ(testsupport::run_output("getent", {"shadow", own.name()}).find(own.name() + ":$y$"), 0u);
    ProcessRequest request;
    request.argv = {"id", "-un"};
    std::string output;
    request.on_output = [&](const char* data, size_t size) { output.append(data, size); };
    const struct {
        const char* password;
        int rc;
    } logons[] = {{RUNAS_PASSWORD, 0}, {"wrong password", 1}, {RUNAS_PASSWORD, 0}, {"Throw-away 7%pasS", 1}};
    for (const auto& l : logons) {
        RunAsStart logon;
        logon.user = own.name();
        logon.password = l.password;
        output.clear();
        ProcessResult result;
        EXPECT_EQ(runas_proc_run(logon, request, result), l.rc) << l.password << ": " << logon.reason;
        EXPECT_EQ(output, l.rc == 0 ? own.name() + "\n" : "") << l.password;
    }
}

// Two logons at once: one held inside its PAM stack until the other has run its program and ended.
TEST_F(RunAs, LogonsOfDifferentRunsGoOnSideBySide) {
    testsupport::TempDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string script = dir / "hold.sh";
    testsupport::write_file(script, "#!/bin/sh\ntouch " + (dir / "held") + "\nwhile [ ! -e " + (dir / "go") +
                                        " ]; do sleep 0.05; done\n");
    chmod(script.c_str(), 0755);
    const std::string service = "tarvo-test-hold-" + std::to_string(getpid());
    const std::string pam_file = "/etc/pam.d/" + service;
    testsupport::write_file(pam_file, "auth required pam_exec.so " + script + "\n@include common-auth\n"
                                      "@include common-account\n@include common-session-noninteractive\n");

    RunAsStart held;
    held.user = user.name();
    held.password = RUNAS_PASSWORD;
    held.service = service.c_str();
    ProcessRequest request;
    request.argv = {"true"};
    ProcessResult held_result;
    std::atomic<int> held_rc{-1};
    std::thread holder([&] { held_rc = runas_proc_run(held, request, held_result); });
    for (int i = 0; i < 6000 && !testsupport::file_exists(dir / "held"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(testsupport::file_exists(dir / "held"));

    RunAsStart free_logon;
    free_logon.user = user.name();
    free_logon.password = RUNAS_PASSWORD;
    ProcessResult result;
    EXPECT_EQ(runas_proc_run(free_logon, request, result), 0);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(held_rc.load(), -1);  // the other logon is still held

    testsupport::write_file(dir / "go", "");
    holder.join();
    EXPECT_EQ(held_rc, 0);
    EXPECT_EQ(held_result.exit_code, 0);
    std::remove(pam_file.c_str());
}

// Kills the children of this process (a logon that will never end).
void kill_children() {
    DIR* proc = opendir("/proc");
    if (!proc) return;
    while (dirent* e = readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(line.c_str() + line.rfind(')') + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid())
            kill(std::atoi(e->d_name), SIGKILL);
    }
    closedir(proc);
}

// A logon while another thread of the caller holds a lock of the C library - here the time zone's, held while
// the zone is read from a pipe that gives nothing yet, and taken by the system log messages of the PAM
// modules - goes on: it is not done in a copy of the caller, where that lock would never be let go.
TEST_F(RunAs, ALogonGoesOnWhileAnotherThreadOfTheCallerHoldsALock) {
    testsupport::TempDir dir;
    const std::string zone = dir / "zone";
    ASSERT_EQ(mkfifo(zone.c_str(), 0600), 0);
    const char* was = getenv("TZ");
    const std::string old_tz = was ? was : "";
    setenv("TZ", (":" + zone).c_str(), 1);
    std::thread holder([] { tzset(); });
    int writer = -1;  // opens once the holder has the zone open: it then waits for the zone's bytes
    for (int i = 0; i < 6000 && writer < 0; ++i) {
        writer = open(zone.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (was) setenv("TZ", old_tz.c_str(), 1);
    else unsetenv("TZ");
    EXPECT_GE(writer, 0);

    RunAsStart logon;
    logon.user = user.name();
    logon.password = RUNAS_PASSWORD;
    ProcessRequest request;
    request.argv = {"sh", "-c", "exit 4"};
    ProcessResult result;
    std::atomic<int> rc{-1};
    std::thread run([&] { rc = runas_proc_run(logon, request, result); });
    for (int i = 0; i < 6000 && rc.load() < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(rc.load(), 0) << "the logon did not end";
    if (rc.load() < 0) kill_children();
    run.join();
    EXPECT_EQ(result.exit_code, 4);
    if (writer >= 0) close(writer);
    else close(open(zone.c_str(), O_RDWR | O_CLOEXEC));  // lets a holder still opening the zone go
    holder.join();
}

}  // namespace
