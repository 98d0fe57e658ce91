// Service control through systemd: unit files written into the system's unit folder, and
// systemctl.
//
// The unit folder is /etc/systemd/system unless $TARVO_SYSTEMD_UNIT_DIR names another (tests, or
// an unusual installation); systemctl is the one found in PATH.
#pragma once
#include <string>
#include <vector>

// The folder for unit files (no trailing '/').
std::string systemd_unit_folder();

// A word of a unit file's command line or assignment value, quoted so that systemd reads it back
// exactly: in double quotes, with '\' and '"' escaped, and '%' and '$' doubled (no specifier or
// variable is expanded).
std::string systemd_quote(const std::string& word);

// Writes the unit file `name` into the unit folder (replacing it whole, mode 0644): 0, or 1 with
// *error.
int systemd_unit_write(const std::string& name, const std::string& text, std::string* error);
// Removes the unit file: 0 removed, 1 there was none, -1 with *error.
int systemd_unit_remove(const std::string& name, std::string* error);
// Whether the unit file exists in the unit folder.
bool systemd_unit_exists(const std::string& name);

// Runs systemctl with the arguments: its exit status, or -1 when it cannot be run (*error says
// why). Its output (standard output and error) goes to *output when given.
int systemctl_run(const std::vector<std::string>& args, std::string* output = nullptr, std::string* error = nullptr);
