#include "schedsource/launch_gate.h"

#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/passing_error.h"
#include "schedsource/service_log.h"

namespace sched {

bool LaunchGate::wait_turn(std::unique_lock<std::mutex>& lock, const PollEvent& stop, std::uint64_t& ticket) {
    ticket = next_ticket_++;
    ++waited_;
    // The stop is an event of its own: looked at every LAUNCH_RETRY_MS at least.
    while (serving_ != ticket) {
        if (stop.is_set()) return false;
        changed_.wait_for(lock, std::chrono::milliseconds(LAUNCH_RETRY_MS));
    }
    return !stop.is_set();
}

void LaunchGate::leave(std::uint64_t ticket) {
    if (serving_ == ticket) ++serving_;
    changed_.notify_all();
}

int LaunchGate::pass(const PollEvent& stop, const std::string& what, const Attempt& attempt) {
    std::vector<std::pair<int, std::string>> lines;  // said once the lock is let go
    const auto say = [&] {
        if (say_)
            for (const auto& [kind, text] : lines) say_(kind, text);
        lines.clear();
    };
    std::unique_lock lock(mutex_);
    bool queued = false;
    std::uint64_t ticket = 0;
    // Runs wait for descriptors: this one waits behind them, holding nothing.
    if (serving_ != next_ticket_) {
        queued = true;
        if (!wait_turn(lock, stop, ticket)) return ECANCELED;
    }
    for (;;) {
        lock.unlock();
        bool given = !queued;  // a run that did not wait has no turn to give
        const auto give_turn = [&] {
            if (given) return;
            given = true;
            std::lock_guard hold(mutex_);
            leave(ticket);
            if (short_ && serving_ == next_ticket_) {
                short_ = false;
                lines.emplace_back(SLOG_NOTE,
                                   slog_format("Task runs start again without waiting: %llu waited for descriptors "
                                               "or memory",
                                               static_cast<unsigned long long>(waited_)));
            }
        };
        const int err = attempt(give_turn);
        if (!error_is_passing(err)) {
            give_turn();
            say();
            return err;
        }
        lock.lock();
        const std::uint64_t ends = ends_;
        if (!short_) {
            short_ = true;
            waited_ = 0;
            lines.emplace_back(SLOG_WARN, slog_format("%s cannot start now: %s. Task runs wait for descriptors and "
                                                      "memory to free, and start in the order they came",
                                                      what.c_str(), passing_error_text(err).c_str()));
        }
        if (!lines.empty()) {
            lock.unlock();
            say();
            lock.lock();
        }
        if (!queued) {
            queued = true;
            if (!wait_turn(lock, stop, ticket)) return err;
        }
        // Tried again once a run ended (its descriptors are free), or after a short while.
        changed_.wait_for(lock, std::chrono::milliseconds(LAUNCH_RETRY_MS),
                          [&] { return ends_ != ends || stop.is_set(); });
        if (stop.is_set()) return err;
    }
}

void LaunchGate::freed() {
    std::lock_guard lock(mutex_);
    ++ends_;
    changed_.notify_all();
}

}  // namespace sched
