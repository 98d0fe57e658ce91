// The systemd notify protocol: state lines sent as datagrams to $NOTIFY_SOCKET.
#include "platform/sd_notify.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "support/temp_dir.h"

namespace {

// Takes one waiting datagram, or gives "" when there is none. MSG_DONTWAIT makes a lost message
// fail the comparison instead of hanging the test.
std::string receive(int fd) {
    char buf[256];
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(SdNotify, StatesReachTheSocketNamedByTheEnvironment) {
    testsupport::TempDir dir;
    const std::string path = dir / "notify";
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The extra byte copies the terminating null; the path must fit in sun_path.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    // The test may itself run under systemd, and either variable alone makes sd_started_by_systemd
    // true, so both are cleared first.
    unsetenv("NOTIFY_SOCKET");
    unsetenv("INVOCATION_ID");
    // 1 means there was no socket to tell, apart from 0 for sent and -1 for failed.
    EXPECT_EQ(sd_notify_send("READY=1"), 1);  // nobody waits for it
    EXPECT_FALSE(sd_started_by_systemd());

    setenv("NOTIFY_SOCKET", path.c_str(), 1);
    EXPECT_TRUE(sd_started_by_systemd());
    std::string error;
    EXPECT_EQ(sd_notify_send("READY=1", &error), 0) << error;
    EXPECT_EQ(sd_notify_send("STOPPING=1"), 0);
    // Datagrams wait in the socket and keep their bounds, so each read gives one whole state, in
    // the order sent.
    EXPECT_EQ(receive(fd), "READY=1");
    EXPECT_EQ(receive(fd), "STOPPING=1");

    setenv("NOTIFY_SOCKET", (dir / "nobody").c_str(), 1);
    EXPECT_EQ(sd_notify_send("READY=1", &error), -1);
    EXPECT_NE(error.find("nobody"), std::string::npos);
    // A name that is not an absolute path is refused.
    setenv("NOTIFY_SOCKET", "relative", 1);
    EXPECT_EQ(sd_notify_send("READY=1", &error), -1);

    unsetenv("NOTIFY_SOCKET");
    setenv("INVOCATION_ID", "0123", 1);
    EXPECT_TRUE(sd_started_by_systemd());
    unsetenv("INVOCATION_ID");
    close(fd);
}

}  // namespace
