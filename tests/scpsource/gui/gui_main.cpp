#include "gui_main.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "peers/xvfb_display.h"

namespace {

std::unique_ptr<peers::XvfbDisplay> display;

void on_assert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_str(), line)
        << "toolkit assertion in " << func.utf8_str() << ": " << cond.utf8_str() << " " << msg.utf8_str();
}

}  // namespace

namespace guitest {

void settle() {
    for (int i = 0; i < 5; ++i) {
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void screenshot(const std::string& name) {
    settle();
    mkdir(SCREENSHOT_DIR, 0755);
    const std::string path = std::string(SCREENSHOT_DIR) + "/" + name + ".png";
    EXPECT_TRUE(display->screenshot(path)) << path;
}

}  // namespace guitest

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    display = std::make_unique<peers::XvfbDisplay>();
    if (!display->ok()) {
        std::fprintf(stderr, "no virtual display: %s\n", display->error().c_str());
        return 1;
    }
    setenv("DISPLAY", display->display().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    wxSetAssertHandler(on_assert);
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "the toolkit cannot be set up on %s\n", display->display().c_str());
        return 1;
    }
    const int rc = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    display.reset();
    return rc;
}
