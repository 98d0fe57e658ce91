// Long local work of the engine (a program, an archive, OpenPGP, a hash, a copy or delete of a tree) run beside the
// network, so that a connection it leaves idle still answers its server meanwhile: an SSH server that asks whether
// its client is alive (sshd's ClientAliveInterval, keep-alive requests) keeps the session through the work.
//
// The work runs on a thread of its own while the calling thread waits for its end as sock_owner_wait_readable does:
// where the network runs in the owner's waits (sock_set_owner_run) that wait serves the sockets, where it runs on
// worker threads it only waits. The caller sees the same as when it ran the work itself: the work has ended when the
// call returns, and an exception that leaves the work leaves the call. A stop reaches the work as before, through
// the StopRequest it was given; the call waits for the work to see it.
//
// The work may touch what it was given and the log sink (which takes lines from any thread); what belongs to the
// calling thread (an engine context, a client, a session) it may only read, and only fields that nothing changes
// while it runs: the calling thread runs no step of the client and no completion until the work has ended.
#pragma once
#include <functional>

namespace engine {

// Runs `work` as described above; on the calling thread itself when no thread can be started.
void sock_run_local_work(const std::function<void()>& work);

}  // namespace engine
