#include "engine/api/owner_wake.h"

#include <poll.h>

#include <cerrno>
#include <climits>

#include "engine/api/client.h"
#include "engine/net/socket_manager.h"

namespace engine {

namespace {

// Without its eventfd (no descriptors left) a wait looks for wake-ups this often instead of hanging.
constexpr int NO_EVENT_SLICE_MS = 10;
// While wake-ups keep coming from the waiting thread itself, the loop still looks at its descriptors (a signal's)
// at least once in this many passes.
constexpr unsigned SELF_WAKE_PASSES_PER_POLL = 64;

}  // namespace

OwnerWake::OwnerWake() : OwnerWake(Drains{client_run_completions, client_run_mail_completions}) {}

OwnerWake::OwnerWake(Drains drains) : drains_(std::move(drains)) {}

void OwnerWake::run_network_in_wait() { sock_set_owner_run(true); }

void OwnerWake::wake_transfer(void* owner) { static_cast<OwnerWake*>(owner)->wake(TRANSFER); }

void OwnerWake::wake_mail(void* owner) { static_cast<OwnerWake*>(owner)->wake(MAIL); }

void OwnerWake::wake(unsigned kind) {
    // A kind already pending has set the event already, and the owner takes the kinds after it resets the event.
    const bool first = (pending_.fetch_or(kind, std::memory_order_acq_rel) & kind) == 0;
    if (first && waiting_thread_.load(std::memory_order_relaxed) != std::this_thread::get_id()) event_.set();
    if (notify_) notify_();
}

void OwnerWake::run_pending() {
    const unsigned kinds = pending_.exchange(0, std::memory_order_acq_rel);
    if ((kinds & TRANSFER) && drains_.transfer) drains_.transfer();
    if ((kinds & MAIL) && drains_.mail) drains_.mail();
}

bool OwnerWake::wait(const std::function<bool()>& done, const OwnerWaitLimits& limits) {
    const bool unbounded = limits.deadline == std::chrono::steady_clock::time_point::max();
    std::vector<pollfd> fds;
    fds.push_back({event_.fd(), POLLIN, 0});
    for (const OwnerWatch& w : limits.watch) fds.push_back({w.fd, POLLIN, 0});
    const size_t own_fds = fds.size();
    OwnerNetPass network;  // the sockets this thread serves (run_network_in_wait)
    // Nested waits (a completion that waits) keep the outer one's thread, which is the same.
    const std::thread::id outer = waiting_thread_.exchange(std::this_thread::get_id(), std::memory_order_relaxed);
    unsigned passes_without_poll = 0;
    bool result = false;
    for (;;) {
        if (done()) {
            result = true;
            break;
        }
        int timeout = -1;
        if (!unbounded) {
            const auto left = limits.deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) break;
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            timeout = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
        }
        if (pending_.load(std::memory_order_acquire) != 0) {
            // Wake-ups are waiting already: run them without blocking, and look at the descriptors now and then.
            if (++passes_without_poll < SELF_WAKE_PASSES_PER_POLL) {
                run_pending();
                continue;
            }
            timeout = 0;
        }
        passes_without_poll = 0;
        if (!event_.ok() && (timeout < 0 || timeout > NO_EVENT_SLICE_MS)) timeout = NO_EVENT_SLICE_MS;
        fds.resize(own_fds);
        sock_owner_pass_prepare(network, fds, &timeout);
        for (pollfd& p : fds) p.revents = 0;
        // A lasting failure of poll spins no core hot; the wake-ups still run, one slice at a time.
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) poll(nullptr, 0, NO_EVENT_SLICE_MS);
        if (fds[0].revents & POLLIN) event_.reset();
        sock_owner_pass_serve(network, fds);
        run_pending();
        for (size_t i = 1; i < own_fds; ++i)
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && limits.watch[i - 1].on_ready)
                limits.watch[i - 1].on_ready();
    }
    waiting_thread_.store(outer, std::memory_order_relaxed);
    // Wake-ups this thread made itself and left unrun: whoever waits next must find them.
    if (pending_.load(std::memory_order_acquire) != 0) event_.set();
    return result;
}

}  // namespace engine
