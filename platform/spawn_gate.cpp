/*
 * Tracks the starts of children that may still hold inherited descriptors, and lets a caller wait
 * for them. Each SpawnWindow takes a rising number under the mutex and removes it when destroyed;
 * spawn_gate_settle waits on those numbers.
 */
#include "platform/spawn_gate.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <mutex>
#include <set>

namespace {

// The windows open now, by the order in which they opened.
struct Gate {
    std::mutex mutex;
    std::condition_variable left;
    std::uint64_t last = 0;
    std::set<std::uint64_t> open;
};

Gate& gate() {
    static Gate g;
    return g;
}

void close_range_or_loop(unsigned first, unsigned last) {
    if (first > last) return;
    if (syscall(SYS_close_range, first, last, 0U) == 0) return;
    const long open_max = sysconf(_SC_OPEN_MAX);
    // The fallback when close_range fails: a limit of 1024 ends an open-ended range at 1024, while
    // a range ending at 4 still ends at 4.
    const unsigned end = open_max > 0 && static_cast<unsigned long>(open_max) <= last ? static_cast<unsigned>(open_max)
                                                                                       : (last < 65536 ? last : 65536);
    for (unsigned fd = first; fd <= end; ++fd) close(static_cast<int>(fd));
}

}  // namespace

SpawnWindow::SpawnWindow() {
    Gate& g = gate();
    std::lock_guard lock(g.mutex);
    id_ = ++g.last;
    g.open.insert(id_);
}

SpawnWindow::~SpawnWindow() {
    Gate& g = gate();
    {
        std::lock_guard lock(g.mutex);
        g.open.erase(id_);
    }
    g.left.notify_all();
}

void spawn_gate_settle() {
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    const std::uint64_t upto = g.last;
    // With 4 and 7 open and last at 7, this waits for both; a later 8 does not count.
    g.left.wait(lock, [&] { return g.open.empty() || *g.open.begin() > upto; });
}

void spawn_close_inherited(int keep) {
    if (keep < 3) {
        close_range_or_loop(3, UINT_MAX);
        return;
    }
    // For keep 3 this range is 3 to 2, which is skipped as empty.
    close_range_or_loop(3, static_cast<unsigned>(keep) - 1);
    close_range_or_loop(static_cast<unsigned>(keep) + 1, UINT_MAX);
}
