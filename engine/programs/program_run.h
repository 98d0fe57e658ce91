// Running other programs for a script: ftprunprogram (optionally as another user) and rungpg.
#pragma once
#include <cstdint>
#include <string>

#include "base/engine_log.h"

namespace engine {

struct ProgramRunRequest {
    std::string program;              // run as it is named (looked up in PATH when it holds no '/')
    std::string arguments;            // split with prog_split_arguments; never given to a shell
    std::string user;                 // empty: the engine's own user
    std::string password;             // the user's password (never logged)
    int64_t time_limit_seconds = 0;   // below 1: no limit
    int64_t expected_exit_code = -1;  // -1: any exit code is success
    // The host's stop (StopRequest::fd; -1: none): once readable, the program's process group gets SIGTERM,
    // SIGKILL after a short grace, and the run fails once the program has been reaped.
    int stop_fd = -1;
};

// Runs the program, logging through cb: "Running program %s as system user" or, with a user, the
// logon ("Successfully logged in as user %s"; a failed one "Could not login as user %s" with the
// reason, and nothing is started), "Successfully launched program %s", the program's output
// between "--- Begin program output ---" and "--- End program output -----" as it comes, and
// "Program %s has completed execution with exit code %d" (or, when the time limit ended its process
// group, "Program %s has been terminated after %d seconds. Exit code %d" with exit code 1; when the
// stop did, "Program %s has been stopped. Exit code %d").
// Status 0, or 1 when it could not be started, the time limit or the stop ended it, or an expected
// exit code was given and the program returned another.
int prog_run(const ProgramRunRequest& request, LogCallback cb, void* user);

// Runs gpg (from PATH) with the arguments, writing the input text and a line feed to its standard
// input when the text is not empty; each line of what it prints is logged as information. Status 0,
// or 1 when gpg could not be started, was stopped (stop_fd as for prog_run) or ended with an exit code
// other than 0.
int prog_run_gpg(const std::string& arguments, const std::string& input, LogCallback cb, void* user,
                 int stop_fd = -1);

}  // namespace engine
