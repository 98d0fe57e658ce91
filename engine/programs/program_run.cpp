/*
 * Runs a child program and turns its outcome into log lines and a status of 0 or 1. prog_run gives
 * the process layer callbacks that log while the program runs, then reads the result fields in a
 * fixed order: start failure, time limit, stop, exit code. prog_run_gpg instead collects the
 * output in a buffer and logs it once the run is over. The callbacks of prog_run refer to its
 * locals and its request, so they must not be called after it returns.
 */
#include "engine/programs/program_run.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/sys_helpers.h"
#include "engine/programs/program_args.h"
#include "platform/process_run.h"
#include "platform/run_as.h"

namespace engine {

namespace {

// Program output is logged in raw pieces of at most this many bytes.
constexpr size_t OUTPUT_PIECE = 390;
// rungpg logs its output line by line, in pieces of at most this many characters.
constexpr size_t GPG_LINE_PIECE = 1024;

// The program name becomes the first element without being split, so a path with blanks stays one
// argument. Empty argument text leaves the name alone in the vector.
std::vector<std::string> argument_vector(const std::string& program, const std::string& arguments) {
    std::vector<std::string> argv{program};
    for (std::string& a : prog_split_arguments(arguments)) argv.push_back(std::move(a));
    return argv;
}

}  // namespace

int prog_run(const ProgramRunRequest& rq, LogCallback cb, void* user) {
    const char* program = rq.program.c_str();
    // A run as another user logs on in the logon program that becomes the program (platform/run_as.h), as a
    // task of the service does: PAM never runs in this process, whose other threads may be running another
    // object's logon at the same time.
    const bool as_user = !rq.user.empty();
    // Declared for both kinds of run because the failure branch below reads logon_failed either
    // way; it is filled in and passed on just for a run as another user.
    RunAsStart logon;
    if (as_user) {
        logon.user = rq.user;
        logon.password = rq.password;
        logon.on_logged_in = [&](const ProcessIdentity&) {
            engine_log(cb, user, LOG_INFO, "Successfully logged in as user %s", rq.user.c_str());
        };
    } else {
        engine_log(cb, user, LOG_INFO, "Running program %s as system user", program);
    }

    ProcessRequest request;
    request.argv = argument_vector(rq.program, rq.arguments);
    // A limit of 90 becomes 90000 ms, while 0 and -5 both become 0, no limit.
    const int64_t limit = rq.time_limit_seconds >= 1 ? rq.time_limit_seconds : 0;
    request.time_limit_ms = limit * 1000;
    request.cancel_fd = rq.stop_fd;
    request.on_started = [&] {
        engine_log(cb, user, LOG_INFO, "Successfully launched program %s", program);
        engine_log(cb, user, LOG_INFO, "\n--- Begin program output ---");
    };
    // 1000 bytes of output arrive at the log as pieces of 390, 390 and 220. Pieces are cut by byte
    // count, so a line or a multi-byte character can be split between two calls. The callback is
    // called directly here, hence the test for null; each piece is copied first because the
    // callback needs a terminated string.
    request.on_output = [&](const char* data, size_t size) {
        if (!cb) return;
        for (size_t at = 0; at < size; at += OUTPUT_PIECE) {
            const std::string piece(data + at, std::min(OUTPUT_PIECE, size - at));
            cb(piece.c_str(), LOG_INFO, 0, user);
        }
    };
    ProcessResult result;
    // A failed run has two causes: a refused logon, which leaves its reason in logon, or a start
    // failure, which leaves an errno value in result.
    if ((as_user ? runas_proc_run(logon, request, result) : proc_run(request, result)) != 0) {
        if (logon.logon_failed) {
            engine_log(cb, user, LOG_ERROR, "Could not login as user %s", rq.user.c_str());
            engine_log(cb, user, LOG_ERROR, "ERROR: %s", logon.reason.c_str());
            return 1;
        }
        engine_log(cb, user, LOG_ERROR, "Failed to launch program %s", program);
        engine_log(cb, user, LOG_ERROR, "ERROR: %s", std::strerror(result.start_error));
        return 1;
    }
    // Logged before the outcome is examined, so the output block is closed for a run that timed
    // out or was stopped as well.
    engine_log(cb, user, LOG_INFO, "\n--- End program output -----\n");
    // Tested before the stop, so a run with both flags set is reported as timed out.
    if (result.timed_out) {
        engine_log(cb, user, LOG_INFO, "Program %s has been terminated after %d seconds. Exit code %d", program,
                   static_cast<int>(limit), 1);
        engine_log(cb, user, LOG_ERROR, "ERROR: Program %s did not end within %d seconds", program,
                   static_cast<int>(limit));
        return 1;
    }
    if (result.cancelled) {
        engine_log(cb, user, LOG_INFO, "Program %s has been stopped. Exit code %d", program, result.exit_code);
        engine_log(cb, user, LOG_ERROR, "ERROR: Program %s was stopped before it ended", program);
        return 1;
    }
    engine_log(cb, user, LOG_INFO, "Program %s has completed execution with exit code %d", program, result.exit_code);
    // With -1 an exit code of 3 still gives status 0; with 0 expected, the same exit code gives 1.
    if (rq.expected_exit_code != -1 && result.exit_code != rq.expected_exit_code) {
        engine_log(cb, user, LOG_ERROR, "ERROR: Program %s ended with exit code %d; %lld was expected", program,
                   result.exit_code, static_cast<long long>(rq.expected_exit_code));
        return 1;
    }
    return 0;
}

// The output is logged before the outcome is judged, so gpg's own messages stand above the error
// line that ends a failed run.
int prog_run_gpg(const std::string& arguments, const std::string& input, LogCallback cb, void* user, int stop_fd) {
    CapturedRun run;
    run.stop_fd = stop_fd;
    const int rc = sys_run_captured(argument_vector("gpg", arguments), input, run);
    std::string output(run.output.total, '\0');
    // The string was made for the whole total and is cut here to the bytes really copied. The
    // chunks are freed next, ahead of the returns below.
    output.resize(cbuf_peek(run.output, output.data(), output.size()));
    cbuf_free_all_chunks(run.output);
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        // A last line without a line feed runs to the end of the output; start then lies past the
        // end and the loop stops.
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The test for 0 lets an empty line in once, so blank lines are logged too. A line of 2500
        // characters gives pieces of 1024, 1024 and 452.
        for (size_t at = 0; at < line.size() || at == 0; at += GPG_LINE_PIECE) {
            engine_log(cb, user, LOG_INFO, "%s", line.substr(at, GPG_LINE_PIECE).c_str());
            if (line.empty()) break;
        }
        start = end + 1;
    }
    if (rc != 0) {
        engine_log(cb, user, LOG_ERROR, "ERROR: gpg could not be started");
        return 1;
    }
    if (run.stopped) {
        engine_log(cb, user, LOG_ERROR, "ERROR: gpg was stopped before it ended");
        return 1;
    }
    if (run.exit_code != 0) {
        engine_log(cb, user, LOG_ERROR, "ERROR: gpg ended with exit code %d", run.exit_code);
        return 1;
    }
    return 0;
}

}  // namespace engine
