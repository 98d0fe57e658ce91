// The owner thread's loop: the engine completes operations on the thread that owns the client, after it has woken
// that thread through an OwnerWakeFn. An OwnerWake is that wake-up: hand wake_transfer and wake_mail (user word: the
// OwnerWake) to the engine, then wait on the owner thread; each wake-up runs the completions of its kind there.
//
//     engine::OwnerWake owner;
//     client = client_create(log, user, engine::OwnerWake::wake_transfer, &owner, protocol, 0);
//     ... start an operation whose completion sets `done` ...
//     owner.wait([&] { return done; });
//
// A wait may also watch descriptors of the caller's own (a signal's descriptor): their handler runs on the owner
// thread when they are readable. A host whose owner thread runs an event loop of its own (the GUI) is told of each
// wake-up on the waking thread (notify) and calls run_pending from its loop instead of waiting.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/poll_event.h"

namespace engine {

// A descriptor a wait watches along with the wake-up; `on_ready` runs on the owner thread while it is readable (or at
// its end) and must take what made it readable.
struct OwnerWatch {
    int fd = -1;
    std::function<void()> on_ready;
};

// How long a wait lasts and what else it watches.
struct OwnerWaitLimits {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();  // max: no limit
    std::vector<OwnerWatch> watch;
};

class OwnerWake {
public:
    // What a wake-up of each kind runs on the owner thread: by default the completions of every transfer client
    // (client_run_completions) and of every mail client (client_run_mail_completions) of the process.
    struct Drains {
        std::function<void()> transfer;
        std::function<void()> mail;
    };
    OwnerWake();
    explicit OwnerWake(Drains drains);
    OwnerWake(const OwnerWake&) = delete;
    OwnerWake& operator=(const OwnerWake&) = delete;

    // Runs the engine's sockets on the thread that waits, inside wait(), with no network threads: for a program whose
    // one owner thread only waits between its operations (the console runner). A server's reply then wakes one
    // thread instead of a worker and then the owner. Process-wide; call before the first client is created.
    static void run_network_in_wait();

    // The engine's OwnerWakeFn (user word: the OwnerWake); any thread.
    static void wake_transfer(void* owner);
    static void wake_mail(void* owner);

    // Wakes a waiting owner thread to look at its condition again (it changed on another thread); runs nothing.
    void poke() { event_.set(); }
    // Called on the waking thread after each wake-up (set before the first one can come); empty: nothing.
    void set_notify(std::function<void()> notify) { notify_ = std::move(notify); }

    // Runs the completions of the wake-ups that came since the last run; owner thread.
    void run_pending();
    // Runs completions as wake-ups come until `done` holds (checked first and after each wake-up) or the deadline
    // has passed: done() at the end. Owner thread.
    bool wait(const std::function<bool()>& done, const OwnerWaitLimits& limits = {});
    // The same, at most `limit` long.
    bool wait_for(const std::function<bool()>& done, std::chrono::steady_clock::duration limit) {
        return wait(done, {.deadline = std::chrono::steady_clock::now() + limit, .watch = {}});
    }

private:
    static constexpr unsigned TRANSFER = 1;
    static constexpr unsigned MAIL = 2;
    void wake(unsigned kind);

    Drains drains_;
    std::function<void()> notify_;
    std::atomic<unsigned> pending_{0};
    // The thread inside wait(), if any: a wake-up it makes itself (a completion posted by a completion) is seen by
    // its own loop before it blocks, so it sets no event and costs no system call.
    std::atomic<std::thread::id> waiting_thread_{};
    PollEvent event_;
};

}  // namespace engine
