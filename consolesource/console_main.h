// The entry of tarvoftp: reads the command line, sets up the output, runs one mode and gives its exit status.
#pragma once
#include <string>
#include <vector>

namespace console {

// The process entry: installs the crash report handler when -crashreport is given, then runs con_main.
int con_entry(int argc, char** argv);
// Reads the options (the arguments after the program name), runs one mode to its end and returns the
// process exit status (0..255).
int con_main(const std::vector<std::string>& args);

// Fits a run's exit code into a process exit status: 0 to 255 stay, anything else (negative, or too large
// for the 8 bits a process can pass on) becomes 255, so that a failure never reads as success.
int con_exit_status(long long code);

}  // namespace console
