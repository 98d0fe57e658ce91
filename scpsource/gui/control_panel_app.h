// The control panel program: its command line, the one-instance rule and the main window.
//
//   tarvoschedscp           opens the main window (one control panel per data folder)
//   tarvoschedscp -start    starts the scheduler service and waits until it runs (at most 7.2 s)
//   tarvoschedscp -stop     stops it and waits until it has stopped
//   tarvoschedscp -help     the usage text (also -h, --help, -?)
//
// The verbs ('/' may replace '-', any case) need no display; they exit with 0 when the service
// reached the wanted state, else with 1 and a line on standard error.
#pragma once

#include <wx/app.h>
#include <wx/eventfilter.h>

#include <memory>

#include "scpsource/panel/run_now.h"

class ControlPanelApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;

    int instanceLock = -1;  // the descriptor holding the one-instance lock
    std::unique_ptr<panel::RunNow> runs;
    std::unique_ptr<wxEventFilter> focusTrace;  // see focus_trace.h
};

// The verbs of the command line: the exit code, or -1 when the window is to be opened.
int gui_run_verbs(int argc, char** argv);
