// The crash reporter of the programs (tarvoftp -crashreport, the service and the control panel): on a
// fatal signal it writes a short report (the program, the signal and a backtrace) into the
// crashreports folder of the data folder and lets the process die as it would have. Nothing is sent
// anywhere.
#pragma once
#include <string>

// Installs the handlers for the process; reports are named "<program>-<start time>-<pid>.txt". 0, or
// 1 with the reason in *error (the report folder cannot be created).
int crash_report_install(const std::string& program, std::string* error);
void crash_report_uninstall();
