// The processes of a session that a program was started in (process_run.h starts each program in a
// session and process group of its own), found again by the pid and start time of the session's
// leader: for ending what a run left running when its caller was killed.
//
// A stamp names one incarnation of a process: its pid, its start time (clock ticks after boot, field 22
// of /proc/PID/stat) and the boot it ran in. A session's processes are those whose session id is the
// leader's pid and that started no earlier than the leader; they are found by a scan of /proc, so a
// session whose leader has already ended is still found. A process that left the session (setsid)
// is not found. When the leader's pid now names a process with another start time, the pid was given
// anew: the kernel does so only once no process uses it as a session or group id, so nothing of the
// session is left. A stamp of another boot names nothing.
//
// Each process is signalled through a pidfd opened on it and checked again after the open, so a pid
// given to another process meanwhile is never signalled. One case is beyond the check: once every
// process of the session has ended, an unrelated process that got the leader's pid, made a session of
// its own and ended, leaving children behind, would pass for it; this needs the pid numbers to come
// round to that pid exactly.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct ProcessStamp {
    pid_t pid = 0;
    std::uint64_t start = 0;  // clock ticks after boot
    std::string boot;         // the boot's id (/proc/sys/kernel/random/boot_id)
};

// The stamp of a process that runs (or has ended and is not yet reaped): 0, or an errno value.
int process_stamp(pid_t pid, ProcessStamp& stamp);

// How ending one session went.
struct SessionEnd {
    int found = 0;   // processes of the session found running
    int killed = 0;  // of them, those still running after the grace, ended by SIGKILL
    int left = 0;    // still running at the end
};

// Ends the processes left of each session whose leader is stamped in `leaders`, all at once: SIGTERM,
// then SIGKILL to those still running after grace_ms (and to any they started meanwhile), waiting a
// bounded time for them to end. One result for each leader, in order.
std::vector<SessionEnd> process_sessions_end(const std::vector<ProcessStamp>& leaders, std::int64_t grace_ms);
