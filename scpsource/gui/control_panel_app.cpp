/*
 * Runs the control panel either as a command-line tool or as a window. gui_run_verbs handles the
 * service verbs and returns -1 when there is none. OnInit takes the instance lock before it sets
 * up crash reports, the focus trace, the task runner and the main window, so a second instance
 * stops early. OnExit undoes this and gives up the lock last.
 */
#include "scpsource/gui/control_panel_app.h"

#include <syslog.h>
#include <unistd.h>

#include <wx/image.h>
#include <wx/msgdlg.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/crash_report.h"
#include "scpsource/gui/focus_trace.h"
#include "scpsource/gui/gui_common.h"
#include "scpsource/gui/main_window.h"
#include "scpsource/gui/modal_windows.h"
#include "scpsource/gui/task_manager.h"
#include "scpsource/panel/panel_verbs.h"
#include "scpsource/panel/service_control.h"
#include "scpsource/panel/store_access.h"

int gui_run_verbs(int argc, char** argv) {
    // The program name is left out; with argc 0 the range is simply empty.
    const panel::PanelVerb verb = panel::panel_verb(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (verb == panel::PanelVerb::None) return -1;
    if (verb == panel::PanelVerb::Help) {
        std::fputs(panel::PANEL_USAGE, stdout);
        return 0;
    }
    auto control = panel::service_control_for_system(panel::panel_program_folder());
    std::string error;
    const bool start = verb == panel::PanelVerb::Start;
    // The wait is handed in as a function taking milliseconds, while usleep takes microseconds:
    // 200 becomes 200000.
    if (panel::service_change(
            *control, start, [](int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }, &error) == 0)
        return 0;
    std::fprintf(stderr, "tarvoschedscp: %s\n", error.c_str());
    return 1;
}

bool ControlPanelApp::OnInit() {
    bool held = false;
    std::string error;
    instanceLock = panel::panel_instance_lock(&held, &error);
    // Tested before the descriptor, so that a running instance is reported as such and not as a
    // data folder problem.
    if (held) {
        openlog("Tarvo Automation", LOG_PID, LOG_USER);
        syslog(LOG_WARNING,
               "Tarvo Mervask does not support concurrent user sessions. An instance of this program is "
               "already running");
        closelog();
        wxMessageDialog box(nullptr,
                            "This program does not support concurrent user sessions. It appears that an instance of "
                            "this program is already running.",
                            "Concurrent sessions are not supported", wxOK | wxICON_ERROR);
        box.ShowModal();
        return false;
    }
    if (instanceLock < 0) {
        panelgui::gui_error_box(nullptr, "Data folder not available", error);
        return false;
    }
    if (crash_report_install("tarvoschedscp", &error) != 0) {
        std::printf("%s\n", error.c_str());
        // wxWidgets does not call OnExit after a false return, so the lock descriptor stays open
        // until the process ends.
        return false;
    }
    wxInitAllImageHandlers();
    panelgui::gui_keep_modal_windows_on_top();
    focusTrace = panelgui::gui_focus_trace_start();
    runs = std::make_unique<panel::RunNow>(
        [](const std::string& text) {
            // CallAfter queues the box for the main loop, where windows may be shown. The text is
            // captured by value because the reference may be gone by then.
            wxTheApp->CallAfter([text] { panelgui::gui_error_box(nullptr, "Task cannot be run", text); });
        },
        [] { wxTheApp->CallAfter([] { gui_task_manager_runs_ended(); }); });
    // The window gets a plain pointer; runs stays the owner and must outlast its use there.
    auto* main = new ControlPanelDialog(nullptr, runs.get());
    main->Show();
    SetTopWindow(main);
    return true;
}

int ControlPanelApp::OnExit() {
    runs.reset();
    focusTrace.reset();
    crash_report_uninstall();
    // Closed after the runner is gone, so that a new control panel cannot start beside it.
    if (instanceLock >= 0) close(instanceLock);
    instanceLock = -1;
    return 0;
}
