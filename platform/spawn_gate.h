// The window in which a child holds the parent's descriptors.
//
// A child made by fork (or posix_spawn) holds a copy of every descriptor of this process - close-on-exec
// or not - until it runs its program or closes them itself, and with them the flock locks of their open
// files. A file this process closes while some child is in that window stays locked until the child lets
// go: a run's output file that the previous run just closed would look "being written by another run".
//
// Every start of a child in this process holds a SpawnWindow from before the fork until the child holds no
// more than it was given (it has run its program, or closed the rest); spawn_gate_settle waits until every
// start that was in that window when it was called has left it (starts that begin later do not hold it up).
// A lock refused once may be tried again after it: only a holder of another kind is left.
#pragma once

#include <cstdint>

// Held by a start of a child from before the fork until the child has let go of the parent's descriptors.
class SpawnWindow {
public:
    SpawnWindow();
    ~SpawnWindow();
    SpawnWindow(const SpawnWindow&) = delete;
    SpawnWindow& operator=(const SpawnWindow&) = delete;

private:
    std::uint64_t id_;
};

// Returns once no child started by this process before the call still holds the descriptors it inherited.
void spawn_gate_settle();

// Closes every descriptor from 3 up but `keep`: for a child that does not run a program (async-signal-safe).
void spawn_close_inherited(int keep);
