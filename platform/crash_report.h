// The crash reporter of the programs (tarvoftp -crashreport, the service and the control panel): on a
// fatal signal it writes a short report (the program, the signal and a backtrace) into the
// crashreports folder of the data folder and lets the process die as it would have. Nothing is sent
// anywhere.
//
// The report's file is made when the reporter is installed, new (never through a link, never over a
// file that is there), in the crashreports folder opened from the data folder by the rule of
// platform/secure_folder.h; the handler only writes to that descriptor. The folder is shared by the
// members of the shared group (mode 3770 in the shared data folder: each may add reports, none may
// rename or remove another's). An empty report, of a process that did not crash, is removed when the
// reporter is uninstalled, the process exits, or SIGTERM, SIGHUP or SIGINT ends it where no handler of the
// program's own takes the signal. The empty reports that a process left without ending that way (SIGKILL) are
// removed when the program next installs its reporter, once their process is gone.
#pragma once
#include <string>

// Installs the handlers for the process; reports are named "<program>-<start time>-<pid>.txt", or, when another
// member of the group has made that name, the first free one of "<program>-<start time>-<pid>-1.txt", "-2" and so on.
// 0, or 1 with the reason in *error (the report folder or file cannot be made or is not trusted).
int crash_report_install(const std::string& program, std::string* error);
// Puts the default handlers back and removes the report when nothing was written to it.
void crash_report_uninstall();
