// The real tarvoschedscp driven from outside with xdotool on the tests' virtual display, with a
// screenshot of each window; and its service verbs against the real service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "gui_main.h"
#include "peers/peer_process.h"
#include "support/temp_dir.h"

namespace {

// The id of the first window whose title is `title`, waiting up to 20 seconds; empty if none.
std::string find_window(const std::string& title) {
    for (int i = 0; i < 100; ++i) {
        int status = -1;
        std::string out = testsupport::run_output("xdotool", {"search", "--name", "^" + title + "$"}, &status);
        if (status == 0 && !out.empty()) return out.substr(0, out.find('\n'));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return std::string();
}

bool window_gone(const std::string& title) {
    for (int i = 0; i < 100; ++i) {
        int status = -1;
        testsupport::run_output("xdotool", {"search", "--name", "^" + title + "$"}, &status);
        if (status != 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

void keys(const std::string& window, std::initializer_list<std::string> names) {
    testsupport::run_output("xdotool", {"windowfocus", "--sync", window});
    for (const std::string& key : names) {
        testsupport::run_output("xdotool", {"key", "--window", window, key});
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
}

class ControlPanelProgram : public ::testing::Test {
protected:
    void SetUp() override { setenv("TARVO_DATA_DIR", dir.path().c_str(), 1); }
    void TearDown() override { unsetenv("TARVO_DATA_DIR"); }
    testsupport::TempDir dir;
};

}  // namespace

TEST_F(ControlPanelProgram, OneInstanceAndTheTaskManagerWindow) {
    peers::PeerProcess panel;
    ASSERT_TRUE(panel.start({TARVOSCHEDSCP_PROGRAM}, dir.path(), dir / "panel.out")) << panel.error();
    const std::string main = find_window("Tarvo Mervask control panel");
    ASSERT_FALSE(main.empty()) << testsupport::read_file(dir / "panel.out");
    guitest::screenshot("e2e_main_window");

    // A second control panel refuses to run beside the first.
    peers::PeerProcess second;
    ASSERT_TRUE(second.start({TARVOSCHEDSCP_PROGRAM}, dir.path(), dir / "second.out")) << second.error();
    const std::string refusal = find_window("Concurrent sessions are not supported");
    ASSERT_FALSE(refusal.empty());
    guitest::screenshot("e2e_second_instance");
    keys(refusal, {"Return"});
    for (int i = 0; i < 100 && second.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(second.running());
    EXPECT_TRUE(panel.running());

    // The Task Manager, from the keyboard: the third button of the main window.
    keys(main, {"Tab", "Tab", "space"});
    const std::string manager = find_window("Tarvo Task Manager");
    ASSERT_FALSE(manager.empty());
    guitest::screenshot("e2e_task_manager");
    EXPECT_TRUE(testsupport::file_exists(dir / "tarvosched.scprun"));
    keys(manager, {"Escape"});
    EXPECT_TRUE(window_gone("Tarvo Task Manager"));
    EXPECT_FALSE(testsupport::file_exists(dir / "tarvosched.ssi"));  // Cancel writes nothing
    panel.stop();
}

TEST_F(ControlPanelProgram, ServiceVerbsReportWhetherTheStateWasReached) {
    int status = -1;
    testsupport::run_output(TARVOSCHEDSCP_PROGRAM, {"-STOP"}, &status);
    EXPECT_EQ(status, 0);  // not running: stopped already
    testsupport::run_output(TARVOSCHEDSCP_PROGRAM, {"/start"}, &status);
    EXPECT_EQ(status, 0);
    testsupport::run_output(TARVOSCHEDSCP_PROGRAM, {"-start"}, &status);
    EXPECT_EQ(status, 0);  // running already
    testsupport::run_output(TARVOSCHEDSCP_PROGRAM, {"-stop"}, &status);
    EXPECT_EQ(status, 0);
}
