#include "engine/net/socket_manager.h"

#include <openssl/crypto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "platform/monotonic_clock.h"
#include "engine/net/tls.h"

namespace engine {

namespace {

// The thread-local variables are in the static TLS block (a few bytes of the room a process keeps for the libraries
// it loads), also where the engine is part of the automation library that hosts load: AddressSanitizer's leak check
// misplaces a loaded library's blocks made at first use, and then fails at the host's exit depending only on what
// the thread had allocated before.
[[gnu::tls_model("initial-exec")]] thread_local SocketWorker* current_worker = nullptr;
// This thread serves owner-run managers in its waits: a wake-up it makes itself needs no event, its next pass
// looks at the worker before it blocks.
[[gnu::tls_model("initial-exec")]] thread_local bool serves_owner_run = false;
std::atomic<bool> owner_run_wanted{false};

void purge_socket(SocketManager* m, AsyncSocket* s) {
    std::lock_guard<std::mutex> guard(m->queue_lock);
    m->queue.erase(std::remove(m->queue.begin(), m->queue.end(), s), m->queue.end());
    for (auto* batch : m->batches) std::replace(batch->begin(), batch->end(), s, static_cast<AsyncSocket*>(nullptr));
}

// Closes and frees the removal target on the worker thread, then tells the remover.
void remove_target(SocketWorker* w) {
    std::unique_ptr<AsyncSocket> owned;
    {
        std::lock_guard<std::mutex> guard(w->lock);
        auto it = std::find_if(w->sockets.begin(), w->sockets.end(),
                               [w](const std::unique_ptr<AsyncSocket>& p) { return p.get() == w->removal_target; });
        if (it != w->sockets.end()) {
            owned = std::move(*it);
            w->sockets.erase(it);
        }
    }
    if (owned) {
        sock_stop_events(owned.get());
        sock_free(owned.get());
        purge_socket(w->manager, owned.get());
        owned.reset();
    }
    {
        std::lock_guard<std::mutex> guard(w->lock);
        w->removal_target = nullptr;
        w->removal_done = true;
    }
    w->removal_cv.notify_all();
}

// Appends the worker's entries for one poll: its wake descriptor, then one per socket (a socket that waits for
// nothing gets descriptor -1). True when a socket has work to do without waiting.
bool add_poll_entries(SocketWorker* w, std::vector<pollfd>& fds, std::vector<AsyncSocket*>& socks,
                      std::vector<uint64_t>& gens) {
    fds.push_back(pollfd{w->wake_fd, POLLIN, 0});
    std::lock_guard<std::mutex> guard(w->lock);
    bool ready = w->kicked;
    for (auto& p : w->sockets) {
        short events = 0;
        uint64_t gen = 0;
        bool now = false;
        int fd = sock_poll_entry(p.get(), &events, &gen, &now);
        fds.push_back(pollfd{fd, events, 0});
        socks.push_back(p.get());
        gens.push_back(gen);
        ready = ready || now;
    }
    return ready;
}

// Takes the wake-up (when the poll saw it) and the control bits raised since the last pass.
uint32_t take_commands(SocketWorker* w, const pollfd& wake) {
    if (wake.revents & POLLIN) {
        eventfd_t value;
        eventfd_read(w->wake_fd, &value);
    }
    std::lock_guard<std::mutex> guard(w->lock);
    const uint32_t cmd = w->cmd;
    w->cmd = 0;
    w->kicked = false;
    return cmd;
}

// Serves `count` sockets after a poll (`fds`, `gens` and `socks` in the same order), then applies interrupts and,
// on a tick, time limits. Time limits are judged after the sockets were served from a fresh poll. When serving took
// long (a step blocked this thread), what arrived meanwhile has not been read yet: the next tick judges.
void serve_sockets(AsyncSocket* const* socks, const pollfd* fds, const uint64_t* gens, size_t count, int64_t now,
                   bool tick) {
    for (size_t i = 0; i < count; ++i) sock_service(socks[i], fds[i].revents, gens[i], now);
    for (size_t i = 0; i < count; ++i) sock_check_interrupt(socks[i]);
    if (!tick) return;
    const int64_t after = monotonic_ms();
    if (after - now < SOCK_TICK_MS)
        for (size_t i = 0; i < count; ++i) sock_check_time_limit(socks[i], after);
}

void worker_main(SocketWorker* w) {
    current_worker = w;
    std::vector<pollfd> pfds;
    std::vector<AsyncSocket*> socks;
    std::vector<uint64_t> gens;
    for (;;) {
        pfds.clear();
        socks.clear();
        gens.clear();
        const bool ready = add_poll_entries(w, pfds, socks, gens);
        int n = poll(pfds.data(), pfds.size(), ready ? 0 : -1);
        if (n < 0 && errno == EINTR) continue;
        int64_t now = monotonic_ms();
        const uint32_t cmd = take_commands(w, pfds[0]);
        if (cmd & WORKER_CMD_STOP) break;
        if (cmd & WORKER_CMD_REMOVE) {
            remove_target(w);
            continue;  // the socket list changed: rebuild
        }
        serve_sockets(socks.data(), pfds.data() + 1, gens.data(), socks.size(), now, (cmd & WORKER_CMD_TICK) != 0);
    }
    OPENSSL_thread_stop();
    current_worker = nullptr;
}

void tick_main(SocketManager* m) {
    std::unique_lock<std::mutex> lock(m->tick_lock);
    while (!m->tick_stop) {
        if (m->tick_cv.wait_for(lock, std::chrono::milliseconds(SOCK_TICK_MS), [m] { return m->tick_stop; })) break;
        lock.unlock();
        {
            std::lock_guard<std::mutex> guard(m->worker_list_lock);
            for (auto& w : m->workers) sock_worker_kick(w.get(), WORKER_CMD_TICK);
        }
        lock.lock();
    }
}

void stop_worker(SocketWorker* w) {
    if (!w->thread.joinable()) return;
    sock_worker_kick(w, WORKER_CMD_STOP);
    w->thread.join();
}

struct ManagerSlot {
    std::unique_ptr<SocketManager> manager;
    int refs = 0;
};
std::mutex managers_lock;
// Kept to the end of the process, never destroyed at exit: a client released by a static object of the host after
// this library's statics went must still find its manager.
ManagerSlot* const managers = new ManagerSlot[2];

// At the process's exit with clients alive: stops the timer and worker threads of every live manager (a thread left
// running would meet statics as they are destroyed, and a joinable thread destroyed ends the process). Their
// sockets stay; a later removal frees a socket at once on the calling thread.
void stop_managers_at_exit() {
    std::lock_guard<std::mutex> guard(managers_lock);
    for (int kind = 0; kind < 2; ++kind) {
        SocketManager* m = managers[kind].manager.get();
        if (!m) continue;
        {
            std::lock_guard<std::mutex> tick_guard(m->tick_lock);
            m->tick_stop = true;
        }
        m->tick_cv.notify_all();
        if (m->tick_thread.joinable()) m->tick_thread.join();
        std::lock_guard<std::mutex> list_guard(m->worker_list_lock);
        m->stopped = true;
        for (auto& w : m->workers)
            if (w.get() != current_worker) stop_worker(w.get());  // a worker that calls exit() cannot wait for itself
    }
}

}  // namespace

SocketWorker::~SocketWorker() {
    stop_worker(this);
    for (auto& s : sockets) sock_free(s.get());
    sockets.clear();
    if (wake_fd >= 0) close(wake_fd);
}

void sock_worker_kick(SocketWorker* w, uint32_t bits) {
    {
        std::lock_guard<std::mutex> guard(w->lock);
        w->cmd |= bits;
        w->kicked = true;
    }
    if (!(serves_owner_run && w->manager->owner_run)) eventfd_write(w->wake_fd, 1);
}

SocketWorker* sock_current_worker() { return current_worker; }

void sock_set_owner_run(bool on) { owner_run_wanted = on; }

void sock_owner_pass_prepare(OwnerNetPass& pass, std::vector<pollfd>& fds, int* timeout_ms) {
    pass.spans.clear();
    pass.socks.clear();
    pass.gens.clear();
    if (current_worker) return;  // a wait inside a step: the pass around it serves the sockets
    serves_owner_run = true;
    const int64_t now = monotonic_ms();
    for (SocketManagerKind kind : {SOCK_MANAGER_TRANSFER, SOCK_MANAGER_MAIL}) {
        SocketManager* m = sock_manager_get(kind);
        if (!m || !m->owner_run) continue;
        std::lock_guard<std::mutex> list_guard(m->worker_list_lock);
        for (auto& w : m->workers) {
            OwnerNetPass::Span span{m, w.get(), fds.size(), pass.socks.size(), 0};
            const bool ready = add_poll_entries(w.get(), fds, pass.socks, pass.gens);
            span.count = pass.socks.size() - span.first;
            pass.spans.push_back(span);
            int wait = ready ? 0 : static_cast<int>(std::max<int64_t>(0, m->last_tick_ms + SOCK_TICK_MS - now));
            if (span.count > 0 && (*timeout_ms < 0 || wait < *timeout_ms)) *timeout_ms = wait;
        }
    }
}

void sock_owner_pass_serve(OwnerNetPass& pass, const std::vector<pollfd>& fds) {
    const int64_t now = monotonic_ms();
    SocketManager* judged = nullptr;
    bool tick = false;
    for (const OwnerNetPass::Span& span : pass.spans) {
        static_cast<void>(take_commands(span.worker, fds[span.wake]));  // nothing to stop, remove or rebuild
        if (span.manager != judged) {  // a manager's time limits are judged once a second
            judged = span.manager;
            tick = now - judged->last_tick_ms >= SOCK_TICK_MS;
            if (tick) judged->last_tick_ms = now;
        }
        current_worker = span.worker;
        serve_sockets(pass.socks.data() + span.first, fds.data() + span.wake + 1, pass.gens.data() + span.first,
                      span.count, now, tick);
        current_worker = nullptr;
    }
}

int sock_owner_wait_readable(const std::vector<int>& fds, int64_t ms) {
    const int64_t start = monotonic_ms();
    const int64_t end = ms > INT64_MAX - start ? INT64_MAX : start + ms;
    std::vector<pollfd> polled;
    OwnerNetPass network;
    for (;;) {
        polled.clear();
        for (int fd : fds) polled.push_back(pollfd{fd, POLLIN, 0});
        const int64_t left = end - monotonic_ms();
        if (left <= 0) return -1;
        int timeout = static_cast<int>(std::min<int64_t>(left, INT_MAX));
        sock_owner_pass_prepare(network, polled, &timeout);
        if (poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) return -1;
        for (size_t i = 0; i < fds.size(); ++i)
            if (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) return static_cast<int>(i);
        sock_owner_pass_serve(network, polled);
    }
}

SocketManager* sock_manager_init(SocketManager* m, LogCallback log_cb, void* log_user) {
    m->log_cb = log_cb;
    m->log_user = log_user;
    m->workers.clear();
    m->queue.clear();
    tls_process_context();
    m->tick_stop = false;
    m->owner_run = owner_run_wanted.load();
    m->last_tick_ms = monotonic_ms();
    if (m->owner_run) {
        m->started = true;
        return m;
    }
    try {
        m->tick_thread = SizedThread(SOCK_THREAD_STACK, [m] { tick_main(m); });
        m->started = true;
    } catch (const std::system_error&) {
        engine_log(log_cb, log_user, LOG_ERROR, "ERROR: cannot start the network timer thread");
    }
    return m;
}

void sock_manager_shutdown(SocketManager* m) {
    {
        std::lock_guard<std::mutex> guard(m->tick_lock);
        m->tick_stop = true;
    }
    m->tick_cv.notify_all();
    if (m->tick_thread.joinable()) m->tick_thread.join();
    {
        std::lock_guard<std::mutex> guard(m->worker_list_lock);
        for (auto& w : m->workers) stop_worker(w.get());
        m->workers.clear();
    }
    std::lock_guard<std::mutex> guard(m->queue_lock);
    m->queue.clear();
    m->started = false;
}

AsyncSocket* sock_manager_add_socket(SocketManager* m, SocketWorker** out_worker, int mode, int inactivity_limit,
                                     SockReceiveFn on_receive, SockFillFn on_fill, SockIdleFn idle,
                                     const SocketLog* log) {
    const SocketLog sink = log ? *log : SocketLog{m->log_cb, m->log_user};
    std::lock_guard<std::mutex> list_guard(m->worker_list_lock);
    // The worker with the fewest sockets (the earlier on equal counts); a new one when none has room or when the
    // fewest is as many as there are workers, so that the pool grows with the square root of the sockets.
    SocketWorker* chosen = nullptr;
    size_t fewest = 0;
    for (auto& w : m->workers) {
        size_t count;
        {
            std::lock_guard<std::mutex> guard(w->lock);
            count = w->sockets.size();
        }
        if (count < static_cast<size_t>(SOCK_WORKER_MAX_SOCKETS) && (!chosen || count < fewest)) {
            chosen = w.get();
            fewest = count;
        }
    }
    bool fresh = false;
    // Owner-run workers have no thread to spread the load over: one holds all it can.
    if (!chosen || (!m->owner_run && fewest >= m->workers.size())) {
        auto w = std::make_unique<SocketWorker>();
        w->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (w->wake_fd < 0) {
            engine_log(sink.cb, sink.user, LOG_ERROR, "ERROR: cannot create a network worker");
            return nullptr;
        }
        w->manager = m;
        chosen = w.get();
        m->workers.push_back(std::move(w));
        fresh = true;
    }

    auto owned = std::make_unique<AsyncSocket>();
    AsyncSocket* s = owned.get();
    sock_init(s);
    s->log_cb = sink.cb;
    s->log_user = sink.user;
    s->manager = m;
    s->inactivity_limit = inactivity_limit;
    s->on_receive = on_receive;
    s->on_fill = on_fill;
    s->idle = idle;
    sock_create(s);
    sock_detach_security(s);  // plain, unless the mode attaches another layer
    // A TLS connection that cannot be made is in error (its text says why) and fails the first step that uses it.
    if (mode == SOCK_MODE_TLS) static_cast<void>(sock_attach_tls(s, tls_process_context(), 1));
    if (mode == SOCK_MODE_SSH) sock_attach_ssh(s);
    sock_select_events(s, SOCK_EV_READ | SOCK_EV_CLOSE);
    s->worker = chosen;

    {
        std::lock_guard<std::mutex> guard(chosen->lock);
        chosen->sockets.push_back(std::move(owned));
    }
    if (m->owner_run || m->stopped) {
        // The owner's next pass polls it; or the process is exiting and nothing serves it.
    } else if (!chosen->thread.joinable()) {
        try {
            chosen->thread = SizedThread(SOCK_THREAD_STACK, [chosen] { worker_main(chosen); });
        } catch (const std::system_error&) {
            engine_log(sink.cb, sink.user, LOG_ERROR, "ERROR: cannot start a network worker thread");
            std::unique_ptr<AsyncSocket> back;
            {
                std::lock_guard<std::mutex> guard(chosen->lock);
                back = std::move(chosen->sockets.back());
                chosen->sockets.pop_back();
            }
            sock_free(back.get());
            if (fresh) m->workers.pop_back();
            return nullptr;
        }
    } else {
        sock_worker_kick(chosen, WORKER_CMD_REBUILD);
    }
    if (out_worker) *out_worker = chosen;
    return s;
}

int sock_manager_remove_socket(SocketWorker* w, SocketManager* m, AsyncSocket* s) {
    if (!w || !s || sock_current_worker() == w) return 1;
    std::lock_guard<std::mutex> list_guard(m->worker_list_lock);
    const bool here = m->owner_run || m->stopped;  // no worker thread serves it
    {
        std::unique_lock<std::mutex> lock(w->lock);
        w->removal_target = s;
        w->removal_done = false;
        if (!here) w->cmd |= WORKER_CMD_REMOVE;
    }
    if (here)
        remove_target(w);
    else
        eventfd_write(w->wake_fd, 1);
    bool empty;
    {
        std::unique_lock<std::mutex> lock(w->lock);
        w->removal_cv.wait(lock, [w] { return w->removal_done; });
        empty = w->sockets.empty();
    }
    if (empty) {
        stop_worker(w);
        m->workers.erase(std::find_if(m->workers.begin(), m->workers.end(),
                                      [w](const std::unique_ptr<SocketWorker>& p) { return p.get() == w; }));
    }
    return 0;
}

int sock_manager_queue_completion(SocketManager* m, AsyncSocket* s) {
    std::lock_guard<std::mutex> guard(m->queue_lock);
    m->queue.push_back(s);
    return 0;
}

int sock_manager_run_completions(SocketManager* m) {
    std::unique_lock<std::mutex> lock(m->queue_lock);
    if (m->queue.size() < SOCK_BATCH_LIMIT) {
        std::vector<AsyncSocket*> batch(m->queue.begin(), m->queue.end());
        m->queue.clear();
        m->batches.push_back(&batch);
        for (size_t i = 0; i < batch.size(); ++i) {
            AsyncSocket* s = batch[i];
            if (!s) continue;  // removed by an earlier completion of this batch
            lock.unlock();
            sock_deliver_completion(s);
            lock.lock();
        }
        m->batches.erase(std::find(m->batches.begin(), m->batches.end(), &batch));
        return 0;
    }
    while (!m->queue.empty()) {
        AsyncSocket* s = m->queue.front();
        m->queue.pop_front();
        lock.unlock();
        sock_deliver_completion(s);
        lock.lock();
    }
    return 0;
}

std::vector<int> sock_manager_worker_loads(SocketManager* m) {
    std::lock_guard<std::mutex> list_guard(m->worker_list_lock);
    std::vector<int> loads;
    for (auto& w : m->workers) {
        std::lock_guard<std::mutex> guard(w->lock);
        loads.push_back(static_cast<int>(w->sockets.size()));
    }
    return loads;
}

SocketManager* sock_manager_acquire(SocketManagerKind kind, LogCallback log_cb, void* log_user) {
    std::lock_guard<std::mutex> guard(managers_lock);
    ManagerSlot& slot = managers[kind];
    if (slot.refs == 0) {
        // Registered after the cryptographic library has set up its own exit handler (tls_process_context), so
        // that it runs first.
        tls_process_context();
        static std::once_flag exit_handler;
        std::call_once(exit_handler, [] { std::atexit(stop_managers_at_exit); });
        slot.manager = std::make_unique<SocketManager>();
        sock_manager_init(slot.manager.get(), log_cb, log_user);
    }
    slot.refs++;
    return slot.manager.get();
}

void sock_manager_release(SocketManagerKind kind) {
    std::lock_guard<std::mutex> guard(managers_lock);
    ManagerSlot& slot = managers[kind];
    if (slot.refs == 0) return;
    if (--slot.refs == 0) {
        sock_manager_shutdown(slot.manager.get());
        slot.manager.reset();
    }
}

SocketManager* sock_manager_get(SocketManagerKind kind) {
    std::lock_guard<std::mutex> guard(managers_lock);
    return managers[kind].manager.get();
}

}  // namespace engine
