// SIGINT and SIGTERM as requests to stop. The handler only writes the signal's number into a pipe; a thread of
// its own takes it from there, marks the stop as pending and wakes the owner thread's loop (con_wait_owner), which
// interrupts the running operation and ends the run (in the interactive shell, SIGINT ends the command or the line
// being typed instead). A further signal while a stop is still pending ends the process at once, as the signal
// would have. Signals that were ignored when the program started stay ignored.
#pragma once
#include <functional>

namespace engine {
class OwnerWake;
}

namespace console {

// Installs the handlers and starts the thread; once per process, before the run starts.
void con_stop_install();
// The signal of the pending stop (SIGINT or SIGTERM), 0 when none is pending.
int con_stop_pending();
// The pending stop has been served: a later signal is a new stop.
void con_stop_clear();
// Says once per stop that the run (or the command) is being interrupted, and by which signal.
void con_stop_announce();
// A descriptor that becomes readable when a signal arrives, for readers of the console's input to poll with it;
// -1 while no handler is installed.
int con_stop_fd();

// The main thread's loop while an engine operation or a script run is under way: runs the completions of the
// owner's wake-ups until `done` holds. When a stop is pending (looked at before every pass), it is announced and
// `stop` runs, once.
void con_wait_owner(engine::OwnerWake& owner, const std::function<bool()>& done, const std::function<void()>& stop);

}  // namespace console
