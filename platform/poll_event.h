// A manual-reset event that poll(2) can wait on, over an eventfd: readable while it is set.
// Setting it again while it is set changes nothing that a waiter sees; reset clears it. Any
// thread may set, test or reset it.
#pragma once

class PollEvent {
public:
    PollEvent();
    ~PollEvent();
    PollEvent(const PollEvent&) = delete;
    PollEvent& operator=(const PollEvent&) = delete;

    // False when the eventfd could not be made (no descriptors left): the event is then unusable.
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void set();
    void reset();
    bool is_set() const;

private:
    int fd_ = -1;
};
