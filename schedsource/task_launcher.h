// The task launcher: each run of a task, scheduled or folder-triggered, happens on a thread of its
// own (run_task_thread) that logs on as the task's user, starts the task's program, collects what
// it prints and leaves the result in its RunRecord for the scheduler thread.
//
// The program is started with an argument vector (taskstore/command_line.h), never through a
// shell, in a process group of its own with standard input from /dev/null; its output is read
// while it runs and written to the task's output file (task_output.h), or dropped when the task
// does not keep it. A task of the console runner that a folder event started gets the event as
// three more arguments pairs, -set FMEVENT_TYPE, FMEVENT_FILE and FMEVENT_ABSFILE, each value one
// argument whatever bytes the file name holds. A folder event's run as the service's account gets the file its start
// checked (run_file_readers.h) open for reading, under the number its environment variable FMEVENT_FD gives
// (platform/checked_file.h). The service's stop ends the task's whole process group.
//
// Accounts: run as user 1 logs the stored user on through PAM (platform/run_as.h) with the task's
// password, decrypted from its stored form only then, on the run's thread, into the run's logon request alone (the
// task's definition, shared by its runs, stays as the store's read left it): the task runs with that
// user's ids, groups, home folder and environment. Run as user 0 runs the task as the
// service's own user - root under systemd - with the service's environment: whoever may edit the
// task store can therefore run programs as root; keep the store's group to the administrators.
//
// Values given to the runner with -set can be read by every local user while the task runs (in
// /proc/PID/cmdline); the launch line of the service log shows them as "(not displayed)".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "schedsource/sched_context.h"

namespace sched {

// The thread procedure of one run.
void run_task_thread(RunRecord* record);
// Starts run_task_thread on a thread of its own: false when the thread could not be started.
bool run_task_start(RunRecord& record);
// Gives every thread the process starts from now on a stack of RUN_THREAD_STACK bytes instead of the C
// library's 8 MiB: the stacks of the ended runs then stay in its cache of thread stacks, and the thread of a
// run costs no new mapping and no page faults. For the service, before it starts its threads.
constexpr std::size_t RUN_THREAD_STACK = 1024 * 1024;
void run_threads_small_stacks();

// The argument vector of a run: the task's program and arguments, then, for a triggered run of a
// console-runner task with arguments, the folder-event options. 0, or 1 with *error.
int task_run_argv(const RunRecord& record, std::vector<std::string>& argv, std::string* error = nullptr);
// The command line of a run as the service log shows it: the task's words, the values of -set,
// -passphrase and -signpassphrase as "(not displayed)", then the folder-event options.
std::string task_run_display(const RunRecord& record);

// "CORP\alice", "CORP/alice" and "alice": the account name to log on with. The whole text is
// used when the system knows such an account (a directory service may), else the part after the
// first backslash, or when there is none the first slash.
std::string task_logon_name(const std::string& user);

}  // namespace sched
