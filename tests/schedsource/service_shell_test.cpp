// The run body of the service in this process: the start and stop reported in the service log,
// the event log and systemd's notify socket, and a data folder that cannot be used reported as a
// failure.
#include "schedsource/service_shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "platform/event_log.h"
#include "support/temp_dir.h"

using namespace sched;

namespace {

// Both tests drive svc_run_body through the environment and an eventfd. Event log entries arrive
// through the sink as "kind text", and a mutex guards them because the body may run on a thread of
// its own.
class RunBody : public ::testing::Test {
protected:
    void SetUp() override {
        event_log_set_sink([this](int kind, const std::string& text) {
            std::lock_guard lock(mutex);
            events.push_back(std::to_string(kind) + " " + text);
        });
        // The folder is only named here: each test makes it with the mode it needs.
        setenv("TARVO_DATA_DIR", (dir / "data").c_str(), 1);
    }
    // The sink captures this, so it has to go before the fixture does. NOTIFY_SOCKET is cleared
    // here so that a test that stops half way does not leave it to the next.
    void TearDown() override {
        event_log_set_sink(nullptr);
        unsetenv("TARVO_DATA_DIR");
        unsetenv("NOTIFY_SOCKET");
    }
    std::vector<std::string> events_now() {
        std::lock_guard lock(mutex);
        return events;
    }

    testsupport::TempDir dir;
    std::mutex mutex;
    std::vector<std::string> events;
};

TEST_F(RunBody, ReportsItsStartAndItsStop) {
    ASSERT_EQ(mkdir((dir / "data").c_str(), 0700), 0);
    // systemd's notify socket.
    const std::string socket_path = dir / "notify";
    // Bound before the service starts, so its first message finds a receiver. As a datagram socket
    // it gives one whole message per recv.
    const int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    setenv("NOTIFY_SOCKET", socket_path.c_str(), 1);

    const int stop = eventfd(0, EFD_CLOEXEC);
    // Starts at -1 so that a 0 can only come from the body; it is read only after the join.
    int rc = -1;
    std::thread service([&] { rc = svc_run_body(1, {stop}); });
    char buf[64] = {};
    ASSERT_EQ(recv(sock, buf, sizeof buf, 0), 7);  // blocks until it is ready
    EXPECT_STREQ(buf, "READY=1");
    const uint64_t one = 1;
    // An eventfd takes exactly 8 bytes; the non-zero count makes it readable, which asks the body
    // to stop.
    ASSERT_EQ(write(stop, &one, sizeof one), 8);
    service.join();
    EXPECT_EQ(rc, 0);
    std::memset(buf, 0, sizeof buf);
    ASSERT_EQ(recv(sock, buf, sizeof buf, 0), 10);
    EXPECT_STREQ(buf, "STOPPING=1");
    EXPECT_EQ(events_now(), (std::vector<std::string>{"1 Tarvo Mervask scheduler service is started",
                                                      "1 Tarvo Mervask scheduler service is stopped"}));
    const std::string log = testsupport::read_file(dir / "data/logs/tarvosched.log");
    const std::size_t started = log.find(" [NOTE] The Scheduler has started\r\n");
    const std::size_t loaded = log.find(" [NOTE] Scheduler init file has been loaded\r\n");
    const std::size_t stopped = log.find(" [NOTE] The Scheduler has stopped\r\n");
    // These checks must stand beside the order check below: npos is the largest size_t, so a
    // missing stop line would pass it. The order of started and loaded is left open.
    EXPECT_NE(started, std::string::npos) << log;
    EXPECT_NE(loaded, std::string::npos) << log;
    EXPECT_NE(stopped, std::string::npos) << log;
    EXPECT_LT(std::max(started, loaded), stopped);
    close(stop);
    close(sock);
}

TEST_F(RunBody, AnUnusableDataFolderIsAFailure) {
    ASSERT_EQ(mkdir((dir / "data").c_str(), 0777), 0);
    // The umask cuts mkdir's mode (022 would leave 0755), so chmod sets it in full.
    ASSERT_EQ(chmod((dir / "data").c_str(), 0777), 0);  // writable by everybody: refused
    const int stop = eventfd(0, EFD_CLOEXEC);
    // Nothing is written to stop: the body has to return by itself.
    EXPECT_EQ(svc_run_body(0, {stop}), 1);
    const std::vector<std::string> seen = events_now();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].rfind("3 The Scheduler could not be started: ", 0), 0u) << seen[0];
    EXPECT_NE(seen[0].find("writable by every user"), std::string::npos) << seen[0];
    close(stop);
}

}  // namespace
