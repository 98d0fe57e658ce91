// The starts of task runs while the service is short of file descriptors or memory. A run whose start fails for that
// want (the check of its event's file, or its program's pipes and process) does not fail: it waits for a run to end
// (whose descriptors are then free), or a short while, and tries again. While runs wait, they take turns in the order
// they came, and a run that comes meanwhile waits behind them: only the first tries, so that a descriptor freed goes
// to the run that waited longest and the others hold none while they wait. Runs so go on at the pace that the free
// descriptors allow, each once, with no failure and no retry seconds later.
//
// The shortage is said once, as the first run waits, and its end once, with the number of runs that waited, when
// no run waits any more.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/poll_event.h"

namespace sched {

// A run that finds no descriptor free tries again at least this often (a descriptor may be freed by something other
// than a run's end).
constexpr std::int64_t LAUNCH_RETRY_MS = 100;

class LaunchGate {
public:
    // Where the lines go: the kind (service_log.h) and the text.
    using Say = std::function<void(int kind, const std::string& text)>;
    void say_to(Say say) { say_ = std::move(say); }

    // One try of a start: 0 (started, or refused for a reason that stays), or the errno of a start that failed for
    // want of descriptors or memory, which holds nothing. `started` is to be called once its program runs (its
    // descriptors are its own from then on), which gives the turn to the next run.
    using Attempt = std::function<int(const std::function<void()>& started)>;
    // Tries `attempt` until it gives no such want, taking turns with the runs that wait; `what` names the run in
    // the first line of a shortage. Returns the last try's result: a want of descriptors or memory only when `stop`
    // was set first.
    int pass(const PollEvent& stop, const std::string& what, const Attempt& attempt);
    // A run ended: what it held is free, and the run whose turn it is tries again at once.
    void freed();

private:
    // Takes a turn at the back of the queue and waits for it (false: the stop came first).
    bool wait_turn(std::unique_lock<std::mutex>& lock, const PollEvent& stop, std::uint64_t& ticket);
    void leave(std::uint64_t ticket);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_ticket_ = 0;  // the runs with tickets from serving_ up to this wait, in that order
    std::uint64_t serving_ = 0;      // the ticket of the run whose turn it is
    std::uint64_t ends_ = 0;         // runs ended so far
    std::uint64_t waited_ = 0;       // runs that waited in this shortage
    bool short_ = false;             // a shortage is on (said)
    Say say_;
};

}  // namespace sched
