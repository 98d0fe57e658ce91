// The crash reporter of tarvoftp (-crashreport): on a fatal signal it writes a short report (the signal and a
// backtrace) into the crashreports folder of the data folder and lets the process die as it would have.
// Nothing is sent anywhere.
#pragma once
#include <string>

namespace console {

// Installs the handlers; 0, or 1 with the reason in *error (the report folder cannot be created).
int con_crash_install(std::string* error);
void con_crash_uninstall();

}  // namespace console
