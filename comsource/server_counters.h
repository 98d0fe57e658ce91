// The process-wide counters of the library: live objects of its five classes, and server locks.
// DllCanUnloadNow answers from them.
#pragma once
#include <atomic>

namespace tarvo {

extern std::atomic<int> com_live_objects;
extern std::atomic<int> com_server_locks;

// A reference count shared by the classes of the library: Release answers the new count and tells
// the caller to destroy the object when it reaches 0.
class RefCount {
public:
    unsigned add() { return ++count_; }
    unsigned release() { return --count_; }
    unsigned count() const { return count_.load(); }

private:
    std::atomic<unsigned> count_{0};
};

}  // namespace tarvo
