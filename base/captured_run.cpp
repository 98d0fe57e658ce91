/*
 * Runs a command to its end while collecting its output in the caller's CapturedRun, which
 * supplies the limits and receives the outcome.
 */
#include "base/sys_helpers.h"

#include "platform/process_run.h"

namespace engine {

int sys_run_captured(const std::vector<std::string>& argv, std::string_view input, CapturedRun& run) {
    ProcessRequest request;
    request.argv = argv;
    if (!input.empty()) {
        request.input.assign(input);
        request.input += '\n';
    }
    // A limit of zero or less leaves the request's own default in place.
    if (run.time_limit_seconds > 0) request.time_limit_ms = run.time_limit_seconds * 1000;
    request.cancel_fd = run.stop_fd;
    request.on_output = [&run](const char* data, size_t size) {
        cbuf_append(run.output, data, size);  // past the cap: dropped
    };
    ProcessResult result;
    const int rc = proc_run(request, result);
    run.exit_code = result.exit_code;
    run.timed_out = result.timed_out;
    run.stopped = result.cancelled;
    // The return value only tells whether proc_run succeeded; a command that ran and failed shows
    // in run.exit_code.
    if (rc != 0) {
        cbuf_append(run.output, "Unable to start " + proc_command_text(argv) + "\n");
        return 1;
    }
    return 0;
}

}  // namespace engine
