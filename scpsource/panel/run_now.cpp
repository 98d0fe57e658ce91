#include "scpsource/panel/run_now.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

#include "platform/process_run.h"
#include "taskstore/command_line.h"

namespace panel {

namespace {

constexpr const char* kStoppedResult = "Stopped: the control panel was closed";

}  // namespace

RunNow::RunNow(Report report, Ended ended) : report_(std::move(report)), on_ended_(std::move(ended)) {
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
}

RunNow::~RunNow() {
    stop_all();
    for (int fd : stop_pipe_)
        if (fd >= 0) close(fd);
}

void RunNow::stop_all() {
    if (stop_pipe_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(stop_pipe_[1], &byte, 1);
    }
    wait_all();
}

int RunNow::start(const taskstore::TaskDefinition& def, const std::string& stamp, std::string* error) {
    ProcessRequest request;
    if (taskstore::task_command_argv(def, request.argv, error) != 0) return 1;
    request.input_null = true;
    request.cancel_fd = stop_pipe_[0];
    request.on_output = [](const char*, std::size_t) {};
    // The start as the service records one: "YYYYMMDDhhmmss", local time.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    std::string started;
    if (localtime_r(&now, &local) != nullptr)
        started = taskstore::task_stamp_text(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                             local.tm_min, local.tm_sec);
    // What the record of the run tells the task by (no password, no environment).
    auto ran_task = std::make_unique<taskstore::TaskDefinition>();
    ran_task->name = def.name;
    ran_task->program = def.program;
    ran_task->arguments = def.arguments;
    ran_task->user = def.user;
    std::lock_guard<std::mutex> hold(lock_);
    ++going_;
    // Detached: the thread ends with its run; its last step (under the lock) is counting itself out.
    std::thread([this, request = std::move(request), ran_task = std::move(ran_task), stamp,
                 started] {
        ProcessResult result;
        const bool ran = proc_run(request, result) == 0;
        const std::string reason = ran ? std::string() : std::strerror(result.start_error);
        if (!ran && report_) report_("The program " + request.argv[0] + " could not be started: " + reason);
        {
            // A run that closing the panel stopped says so, not what its stop made it return.
            const std::string outcome =
                result.cancelled ? std::string(kStoppedResult)
                                 : taskstore::run_status_result(ran, reason, result.signal, result.exit_code);
            std::lock_guard<std::mutex> record(lock_);
            taskstore::run_status_record(runs_, taskstore::RUN_STATUS_SCHEDULED, *ran_task, started, outcome, stamp);
        }
        // The window that would show it is going away.
        if (!result.cancelled && on_ended_) on_ended_();
        std::lock_guard<std::mutex> done(lock_);
        --going_;
        ended_.notify_all();
    }).detach();
    return 0;
}

taskstore::RunStatusList RunNow::ended_runs() const {
    std::lock_guard<std::mutex> hold(lock_);
    return runs_;
}

void RunNow::wait_all() {
    std::unique_lock<std::mutex> hold(lock_);
    ended_.wait(hold, [this] { return going_ == 0; });
}

}  // namespace panel
