// Signals between processes that exist exactly while their listener runs: a FIFO in a trusted
// folder (platform/secure_folder.h), created by the listening process and held open by it.
//
// The signal behaves as a manual-reset event: it is set when the FIFO holds a byte (readable,
// so the listener can poll its descriptor), setting it again while it is set changes nothing,
// and a reset drains it. A sender opens the FIFO without blocking; when no process listens the
// kernel refuses the open (ENXIO), also when a crashed listener left the FIFO behind, so a
// sender always knows whether anybody will see its signal. The listener removes the FIFO when it
// closes it.
#pragma once
#include <sys/types.h>

#include <string>

class SignalListener {
public:
    SignalListener() = default;
    ~SignalListener() { close(); }
    SignalListener(const SignalListener&) = delete;
    SignalListener& operator=(const SignalListener&) = delete;

    // Creates the FIFO `name` in the folder dir_fd with `mode` (adapted to the folder as
    // secure_object_adopt does), or takes over one that a listener before it left, and holds it
    // open. The signal starts reset. 0, or 1 with *error (a link or any other kind of file in
    // its place is refused).
    int listen(int dir_fd, const std::string& name, mode_t mode, std::string* error);
    // Stops listening and removes the FIFO (only when the name still refers to this FIFO).
    void close();

    bool listening() const { return fd_ >= 0; }
    // Readable (POLLIN) while the signal is set; -1 when not listening.
    int fd() const { return fd_; }
    bool is_set() const;
    void reset();

private:
    int fd_ = -1;
    int dir_fd_ = -1;
    std::string name_;
};

constexpr int SIGNAL_SENT = 0;
constexpr int SIGNAL_NO_LISTENER = 1;
constexpr int SIGNAL_FAILED = -1;

// Sets the signal `name` in the folder dir_fd. SIGNAL_SENT (also when it was set already),
// SIGNAL_NO_LISTENER when no process listens (there is nothing to tell), or SIGNAL_FAILED with
// *error. Never blocks and never raises SIGPIPE.
int signal_fifo_send(int dir_fd, const std::string& name, std::string* error);

// 1 when a process listens for the signal, 0 when none does, -1 with *error.
int signal_fifo_has_listener(int dir_fd, const std::string& name, std::string* error);
