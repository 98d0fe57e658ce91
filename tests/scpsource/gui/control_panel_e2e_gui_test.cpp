// The real tarvoschedscp driven from outside with xdotool on the tests' virtual display, with a
// screenshot of each window; and its service verbs against the real service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "gui_main.h"
#include "peers/peer_process.h"
#include "peers/x_driver.h"
#include "support/program_data_folder.h"
#include "support/temp_dir.h"

namespace {

class ControlPanelProgram : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TARVO_DATA_DIR", dir.path().c_str(), 1);
        setenv("TARVO_FOCUS_TRACE", focus.path().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TARVO_FOCUS_TRACE");
        testsupport::restore_program_data_folder();
    }
    testsupport::TempDir dir;
    peers::FocusTrace focus{dir / "focus.trace"};
};

}  // namespace

TEST_F(ControlPanelProgram, OneInstanceAndTheTaskManagerWindow) {
    peers::PeerProcess panel;
    ASSERT_TRUE(panel.start({TARVOSCHEDSCP_PROGRAM}, dir.path(), dir / "panel.out")) << panel.error();
    const std::string main = peers::x_wait_window("Tarvo Mervask control panel");
    ASSERT_FALSE(main.empty()) << testsupport::read_file(dir / "panel.out");
    guitest::screenshot("e2e_main_window");

    // A second control panel refuses to run beside the first.
    peers::PeerProcess second;
    ASSERT_TRUE(second.start({TARVOSCHEDSCP_PROGRAM}, dir.path(), dir / "second.out")) << second.error();
    const std::string refusal = peers::x_wait_window("Concurrent sessions are not supported");
    ASSERT_FALSE(refusal.empty());
    guitest::screenshot("e2e_second_instance");
    peers::x_keys(refusal, {"Return"});
    guitest::wait_for([&second] { return !second.running(); });
    EXPECT_FALSE(second.running());
    EXPECT_TRUE(panel.running());

    // The Task Manager, from the keyboard: the third button of the main window.
    ASSERT_TRUE(focus.keys_to(main, {"Tab", "Tab"}, "Setup Scheduled/Triggered Tasks...")) << focus.last();
    peers::x_keys(main, {"space"});
    const std::string manager = peers::x_wait_window("Tarvo Task Manager");
    ASSERT_FALSE(manager.empty());
    guitest::screenshot("e2e_task_manager");
    EXPECT_TRUE(testsupport::file_exists(dir / "tarvosched.scprun"));
    peers::x_keys(manager, {"Escape"});
    EXPECT_TRUE(peers::x_window_gone("Tarvo Task Manager"));
    EXPECT_FALSE(testsupport::file_exists(dir / "tarvosched.ssi"));  // Cancel writes nothing
    panel.stop();
    for (const char* output : {"panel.out", "second.out"})
        EXPECT_EQ(guitest::toolkit_complaints(testsupport::read_file(dir / output)), "") << output;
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
