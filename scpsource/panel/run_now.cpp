#include "scpsource/panel/run_now.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/process_run.h"
#include "taskstore/command_line.h"

namespace panel {

RunNow::RunNow(Report report) : report_(std::move(report)) {
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
}

RunNow::~RunNow() {
    if (stop_pipe_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(stop_pipe_[1], &byte, 1);
    }
    wait_all();
    for (int fd : stop_pipe_)
        if (fd >= 0) close(fd);
}

int RunNow::start(const taskstore::TaskDefinition& def, std::string* error) {
    ProcessRequest request;
    if (taskstore::task_command_argv(def, request.argv, error) != 0) return 1;
    request.input_null = true;
    request.cancel_fd = stop_pipe_[0];
    request.on_output = [](const char*, std::size_t) {};
    std::lock_guard<std::mutex> hold(lock_);
    runs_.emplace_back([this, request = std::move(request)] {
        ProcessResult result;
        if (proc_run(request, result) != 0 && report_)
            report_("The program " + request.argv[0] + " could not be started: " + std::strerror(result.start_error));
    });
    return 0;
}

void RunNow::wait_all() {
    std::vector<std::thread> runs;
    {
        std::lock_guard<std::mutex> hold(lock_);
        runs.swap(runs_);
    }
    for (std::thread& t : runs) t.join();
}

}  // namespace panel
