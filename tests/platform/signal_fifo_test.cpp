// Signals between processes over FIFOs: the stop signal of a foreground service, a listener
// that crashes, and senders that never block.
#include "platform/signal_fifo.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tests/platform/open_folder.h"

using testsupport::file_exists;
using testsupport::TempDir;

namespace {

const char* const NAME = "TarvoScheduler_event_";

// Waits until the child has its listener up (it writes a byte).
void wait_ready(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    // The wait is bounded, so a child that hangs before it listens fails the test after 10 seconds
    // instead of blocking it.
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    char c;
    ASSERT_EQ(read(fd, &c, 1), 1);
}

}  // namespace

TEST(SignalFifo, AForegroundServiceStopsWhenItsStopSignalIsSet) {
    TempDir dir;
    int folder = open_folder(dir);
    // With no FIFO in the folder yet, a send reports that nobody listens, which is kept apart from
    // SIGNAL_FAILED.
    EXPECT_EQ(signal_fifo_has_listener(folder, NAME, nullptr), 0);
    EXPECT_EQ(signal_fifo_send(folder, NAME, nullptr), SIGNAL_NO_LISTENER);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {  // the service: listens, then waits for the signal and ends with 7
        SignalListener stop;
        if (stop.listen(folder, NAME, 0620, nullptr) != 0) _exit(1);
        (void)!write(ready[1], "r", 1);
        struct pollfd p = {stop.fd(), POLLIN, 0};
        // Each way out of the child has its own exit code: 1 when it could not listen, 2 when no
        // signal came within 20 seconds or the wakeup left the signal unset, 7 when it was set.
        if (poll(&p, 1, 20000) != 1 || !stop.is_set()) _exit(2);
        // Closed by hand because _exit runs no destructors, and the parent checks that the FIFO is
        // gone.
        stop.close();
        _exit(7);
    }
    // The child now holds the only write end: if it exits before it is ready, the read in
    // wait_ready meets end of file at once.
    close(ready[1]);
    wait_ready(ready[0]);
    EXPECT_EQ(signal_fifo_has_listener(folder, NAME, nullptr), 1);
    EXPECT_EQ(signal_fifo_send(folder, NAME, nullptr), SIGNAL_SENT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    EXPECT_FALSE(file_exists(dir / NAME));  // removed by the listener
    EXPECT_EQ(signal_fifo_has_listener(folder, NAME, nullptr), 0);
    close(ready[0]);
    close(folder);
}

TEST(SignalFifo, ACrashedListenerLeavesNothingToSignal) {
    TempDir dir;
    int folder = open_folder(dir);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        SignalListener l;
        if (l.listen(folder, NAME, 0620, nullptr) != 0) _exit(1);
        (void)!write(ready[1], "r", 1);
        for (;;) pause();
    }
    close(ready[1]);
    wait_ready(ready[0]);
    EXPECT_EQ(signal_fifo_send(folder, NAME, nullptr), SIGNAL_SENT);
    kill(pid, SIGKILL);
    // Once the child is reaped its descriptors are closed, so the checks below cannot still find
    // it reading.
    waitpid(pid, nullptr, 0);
    close(ready[0]);

    // SIGKILL let no cleanup run, so the FIFO stays behind: its mere presence must not count as a
    // listener.
    EXPECT_TRUE(file_exists(dir / NAME));
    EXPECT_EQ(signal_fifo_has_listener(folder, NAME, nullptr), 0);
    EXPECT_EQ(signal_fifo_send(folder, NAME, nullptr), SIGNAL_NO_LISTENER);

    // The next listener takes the FIFO over, unset.
    SignalListener next;
    std::string error;
    ASSERT_EQ(next.listen(folder, NAME, 0620, &error), 0) << error;
    EXPECT_FALSE(next.is_set());
    // More sets than the FIFO holds: each one succeeds (a full FIFO is set already).
    int sent = 0;
    // Even at one byte a send, 70000 sends pass the 65536 bytes a Linux pipe holds by default.
    // Nothing reads meanwhile, so a send that blocked would hang here.
    for (int i = 0; i < 70000; ++i) sent += signal_fifo_send(folder, NAME, nullptr) == SIGNAL_SENT;
    EXPECT_EQ(sent, 70000);
    EXPECT_TRUE(next.is_set());
    // One reset clears the whole backlog, not just one of the sets.
    next.reset();
    EXPECT_FALSE(next.is_set());
    next.close();
    close(folder);
}

TEST(SignalFifo, ALinkOrAFileInThePlaceOfTheFifoIsRefused) {
    TempDir dir;
    TempDir elsewhere;
    int folder = open_folder(dir);
    testsupport::write_file(elsewhere / "victim", "precious");
    ASSERT_EQ(symlink((elsewhere / "victim").c_str(), (dir / NAME).c_str()), 0);
    SignalListener l;
    std::string error;
    EXPECT_EQ(l.listen(folder, NAME, 0620, &error), 1);
    EXPECT_NE(error.find("is a symbolic link"), std::string::npos) << error;
    EXPECT_EQ(signal_fifo_send(folder, NAME, &error), SIGNAL_FAILED);
    // Removes the link alone; its target is compared at the end.
    unlink((dir / NAME).c_str());

    testsupport::write_file(dir / NAME, "");
    EXPECT_EQ(l.listen(folder, NAME, 0620, &error), 1);
    EXPECT_NE(error.find("is not a FIFO"), std::string::npos) << error;
    EXPECT_EQ(signal_fifo_send(folder, NAME, &error), SIGNAL_FAILED);
    // Still empty: the refused send wrote nothing into the regular file.
    EXPECT_EQ(testsupport::read_file(dir / NAME), "");
    EXPECT_EQ(testsupport::read_file(elsewhere / "victim"), "precious");
    close(folder);
}
