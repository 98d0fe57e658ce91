#include "scpsource/panel/run_now.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <thread>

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
    ++going_;
    // Detached: the thread ends with its run; its last step (under the lock) is counting itself out.
    std::thread([this, request = std::move(request)] {
        ProcessResult result;
        if (proc_run(request, result) != 0 && report_)
            report_("The program " + request.argv[0] + " could not be started: " + std::strerror(result.start_error));
        std::lock_guard<std::mutex> done(lock_);
        --going_;
        ended_.notify_all();
    }).detach();
    return 0;
}

void RunNow::wait_all() {
    std::unique_lock<std::mutex> hold(lock_);
    ended_.wait(hold, [this] { return going_ == 0; });
}

}  // namespace panel
