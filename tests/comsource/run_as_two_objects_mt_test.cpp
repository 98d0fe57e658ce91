// Two automation objects on two threads run programs as another user at the same time: each logon goes
// through the logon program, never through PAM in the host's own process, so both are right every time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <latch>
#include <thread>

#include "automation_client.h"
#include "support/temp_dir.h"
#include "support/throwaway_user.h"

using namespace com;
using namespace comtest;

TEST(RunAsTwoObjects, LogOnAtOnceAndBothRunAsTheUser) {
    if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    ASSERT_EQ(testsupport::install_runas_pam_service(), "");
    const std::string password = "Two-objects 9%pass";
    testsupport::ThrowawayUser user(password);
    ASSERT_TRUE(user.ok()) << user.error();

    constexpr int ROUNDS = 4;
    testsupport::TempDir dirs[2];
    int succeeded[2] = {0, 0};
    std::latch created(2);
    auto work = [&](int k) {
        Dispatch a = create_automation();
        if (a) {
            a.put("ConsoleLog", Var::b(false));
            a.call("SetLogFile", {dirs[k] / "own.log"});
        }
        created.arrive_and_wait();
        if (!a) return;
        for (int round = 0; round < ROUNDS; ++round) {
            // The program prints who it runs as and the program that started it: the logon program.
            a.call("FTPRunProgram",
                   {"sh", "-c \"id -un; cat /proc/$PPID/comm\"", user.name(), password, Var::u(0), Var::u(0)});
            if (a.ok("IsFTPSuccess")) ++succeeded[k];
        }
    };
    std::thread one(work, 0), two(work, 1);
    one.join();
    two.join();
    for (int k = 0; k < 2; ++k) {
        const std::string log = testsupport::read_file(dirs[k] / "own.log");
        EXPECT_EQ(succeeded[k], ROUNDS) << log;
        size_t logons = 0, outputs = 0;
        for (size_t at = 0; (at = log.find("Successfully logged in as user " + user.name(), at)) != std::string::npos;
             ++at)
            ++logons;
        for (size_t at = 0; (at = log.find(user.name() + "\ntarvologon\n", at)) != std::string::npos; ++at) ++outputs;
        EXPECT_EQ(logons, static_cast<size_t>(ROUNDS)) << log;
        EXPECT_EQ(outputs, static_cast<size_t>(ROUNDS)) << log;
        EXPECT_EQ(log.find(password), std::string::npos);
    }
}
