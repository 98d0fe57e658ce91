// Long local work of the engine (a program, an archive, OpenPGP, a hash, a copy or delete of a tree) run beside the
// network, so that a connection it leaves idle still answers its server meanwhile: an SSH server that asks whether
// its client is alive (sshd's ClientAliveInterval, keep-alive requests) keeps the session through the work.
//
// Where the network runs in the owner's waits (sock_set_owner_run), the work runs on a thread of its own while the
// calling thread waits for its end as sock_owner_wait_readable does, serving the sockets. Where the network runs on
// worker threads, which answer idle connections themselves, or where the call is made inside a step, the work runs
// on the calling thread as it is. Either way the caller sees the same: the work has ended when the call returns, and
// an exception that leaves the work leaves the call. A stop reaches the work as before, through the StopRequest it
// was given; the call waits for the work to see it.
//
// The caller holds a transfer client (engine/client), which keeps the process's transfer socket manager alive.
// The work may touch what it was given and the log sink (which takes lines from any thread); what belongs to the
// calling thread (an engine context, a client, a session) it may only read, and only fields that nothing changes
// while it runs: until the work has ended the calling thread runs no completion and no handler, it only serves
// sockets.
#pragma once
#include <functional>

namespace engine {

// Runs `work` as described above; on the calling thread itself also when no thread can be started.
void sock_run_local_work(const std::function<void()>& work);

}  // namespace engine
