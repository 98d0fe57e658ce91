// The record of where the keyboard goes (TARVO_FOCUS_TRACE) opens its file as the system opens every file it
// writes: a FIFO planted at the name neither holds the panel up nor gets a record, and neither does a file of
// another account's; a file of the panel's own account is appended to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/eventfilter.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "gui_main.h"
#include "peers/test_user.h"
#include "scpsource/gui/focus_trace.h"
#include "support/temp_dir.h"

namespace {

std::unique_ptr<wxEventFilter> start_at(const std::string& path) {
    setenv("TARVO_FOCUS_TRACE", path.c_str(), 1);
    std::unique_ptr<wxEventFilter> trace = panelgui::gui_focus_trace_start();
    unsetenv("TARVO_FOCUS_TRACE");
    return trace;
}

}  // namespace

TEST(FocusTrace, AFifoOrAnotherAccountsFileGetsNoRecord) {
    testsupport::TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A reader comes after a while, so that a start that waits for one ends (and fails the test) instead of hanging.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        for (int i = 0; i < 50 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
    });
    EXPECT_EQ(start_at(fifo), nullptr);
    done = true;
    reader.join();

    const std::string own = dir / "own.trace";
    EXPECT_NE(start_at(own), nullptr);
    struct stat st {};
    EXPECT_EQ(stat(own.c_str(), &st), 0) << "made on first use";

    if (geteuid() != 0 || !peers::test_user().ok()) GTEST_SKIP() << "another account's file needs root";
    const std::string theirs = dir / "theirs.trace";
    testsupport::write_file(theirs, "");
    ASSERT_EQ(chown(theirs.c_str(), peers::test_user().uid, peers::test_user().gid), 0);
    ASSERT_EQ(chmod(theirs.c_str(), 0666), 0);
    EXPECT_EQ(start_at(theirs), nullptr);
}
