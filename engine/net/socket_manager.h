// Runs the sockets of a process on a small pool of worker threads and hands finished steps back to the threads
// that own the engine.
//
// Each SocketWorker is a thread that polls one eventfd (its control, wake and tick signal in one) and at most
// SOCK_WORKER_MAX_SOCKETS sockets, and runs their I/O and steps. When a step finishes its socket is queued on the
// manager and the owner is woken through its OwnerWakeFn; the owner then calls sock_manager_run_completions,
// which delivers the completions on that thread. A process whose one owner thread only waits between operations may
// run the network on that thread instead (sock_set_owner_run): its workers then have no thread, and the owner's wait
// polls and serves their sockets (sock_owner_pass_prepare, sock_owner_pass_serve). Lock order: worker-list lock,
// worker lock, a socket's step lock, its flag lock; the queue lock is independent and never held while a completion
// runs.
//
// A process may end at any moment with clients alive (a host that calls exit(), or dies of an exception its runtime
// turns into an exit): the first manager registers an exit handler that stops the threads of every live manager
// before the cryptographic library and the other statics go, and the process-wide managers themselves are never
// destroyed at exit. Clients released later in the exit (by the host's own static objects) then remove their
// sockets at once on the calling thread; nothing serves the sockets of a manager so stopped.
#pragma once
#include <poll.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/net/async_socket.h"
#include "base/engine_log.h"
#include "engine/net/plain_layer.h"  // the layers that sock_manager_add_socket attaches for a mode
#include "engine/net/ssh_layer.h"
#include "engine/net/tls_layer.h"
#include "platform/sized_thread.h"

namespace engine {

constexpr int SOCK_WORKER_MAX_SOCKETS = 37;
constexpr int SOCK_TICK_MS = 1000;
constexpr size_t SOCK_BATCH_LIMIT = 256;
// The stack of a worker or tick thread: a manager's threads start with its first client and end with its
// last (an automation object that is created and released starts and ends them all), and stacks of this
// size are taken from the C library's cache of stacks instead of being mapped anew.
constexpr size_t SOCK_THREAD_STACK = 1024 * 1024;

// Control bits of a worker.
constexpr uint32_t WORKER_CMD_STOP = 1;
constexpr uint32_t WORKER_CMD_REMOVE = 2;
constexpr uint32_t WORKER_CMD_REBUILD = 4;
constexpr uint32_t WORKER_CMD_TICK = 8;

struct SocketWorker {
    SocketManager* manager = nullptr;
    std::mutex lock;  // the socket list, the control bits and the removal fields
    std::condition_variable removal_cv;
    std::vector<std::unique_ptr<AsyncSocket>> sockets;
    int wake_fd = -1;
    uint32_t cmd = 0;
    bool kicked = false;  // woken since the last pass: the next poll does not wait
    AsyncSocket* removal_target = nullptr;
    bool removal_done = false;
    SizedThread thread;

    SocketWorker() = default;
    SocketWorker(const SocketWorker&) = delete;
    SocketWorker& operator=(const SocketWorker&) = delete;
    ~SocketWorker();
};

struct SocketManager {
    LogCallback log_cb = nullptr;
    void* log_user = nullptr;
    std::vector<std::unique_ptr<SocketWorker>> workers;
    std::mutex worker_list_lock;
    std::mutex queue_lock;
    std::deque<AsyncSocket*> queue;
    std::vector<std::vector<AsyncSocket*>*> batches;  // batches being delivered (queue_lock)
    SizedThread tick_thread;
    std::mutex tick_lock;
    std::condition_variable tick_cv;
    bool tick_stop = false;
    bool started = false;
    bool owner_run = false;    // served by the owner's wait, not by worker threads (sock_set_owner_run)
    bool stopped = false;      // the process is exiting: the threads were stopped (worker_list_lock)
    int64_t last_tick_ms = 0;  // owner-run: when the time limits were last judged
};

// Sets up an empty manager: creates the process TlsContext when none exists yet and starts the tick thread. The log
// sink takes the manager's own lines (a worker that cannot start).
SocketManager* sock_manager_init(SocketManager* manager, LogCallback log_cb, void* log_user);
// Stops the tick thread and frees every worker (their threads joined first). Every socket should be removed before.
void sock_manager_shutdown(SocketManager* manager);
// Where a socket's own lines go (time limits, TLS and SSH checks): the sink of the client that owns the socket.
struct SocketLog {
    LogCallback cb = nullptr;
    void* user = nullptr;
};

// A new socket on the chosen worker (see the worker-choice rule in the source), with its connection handle created,
// read and close events selected and the security mode attached; nullptr when no worker thread could be started.
// The socket logs to `log`; without one (a manager that serves one owner) to the manager's sink.
AsyncSocket* sock_manager_add_socket(SocketManager* manager, SocketWorker** out_worker, int mode, int inactivity_limit,
                                     SockReceiveFn on_receive, SockFillFn on_fill, SockIdleFn idle,
                                     const SocketLog* log = nullptr);
// Closes and frees the socket on its worker (waiting for the worker, without a time limit); a worker left empty is
// stopped, joined and freed. Must not be called on a worker thread.
int sock_manager_remove_socket(SocketWorker* worker, SocketManager* manager, AsyncSocket* socket);
int sock_manager_queue_completion(SocketManager* manager, AsyncSocket* socket);
// Delivers queued completions on the calling thread: fewer than SOCK_BATCH_LIMIT as one batch, a larger backlog
// one at a time.
int sock_manager_run_completions(SocketManager* manager);
// Number of workers and their socket counts, in list order (tests and diagnostics).
std::vector<int> sock_manager_worker_loads(SocketManager* manager);

// Makes the managers created from now on owner-run (process-wide): no worker or timer threads; the thread that
// drains a manager's completions also polls and serves its sockets while it waits (engine/api/owner_wake.h).
void sock_set_owner_run(bool on);

// One pass of the owner-run managers' sockets in the owner's wait: what to poll, then serving what the poll found.
struct OwnerNetPass {
    struct Span {  // one worker: its wake descriptor at `wake` in the poll's array, its sockets right after it
        SocketManager* manager;
        SocketWorker* worker;
        size_t wake;
        size_t first;  // in socks and gens
        size_t count;
    };
    std::vector<Span> spans;
    std::vector<AsyncSocket*> socks;
    std::vector<uint64_t> gens;
};
// Appends what the owner-run managers' sockets wait for to `fds` (after the caller's own descriptors) and lowers
// *timeout_ms (-1: none) to 0 when a socket has work now, and to the next time-limit check while sockets live.
// Appends nothing inside a step (a wait nested in a step) or when no manager is owner-run. Owner thread.
void sock_owner_pass_prepare(OwnerNetPass& pass, std::vector<pollfd>& fds, int* timeout_ms);
// Serves the sockets after the poll of `fds`: their steps run here, their completions are queued and their owners
// woken as from a worker thread. Owner thread, with no completion run since the prepare.
void sock_owner_pass_serve(OwnerNetPass& pass, const std::vector<pollfd>& fds);

// Waits until one of `fds` (-1 entries left out) is readable or `ms` milliseconds have passed, serving meanwhile the
// sockets of the owner-run managers as the owner's wait does, so that a connection no step uses still answers its
// server (an SSH session's keep-alive) while the owner thread waits for something else: the index of the first
// readable descriptor, or -1 when the time passed. Where no manager is owner-run it only waits. Owner thread.
int sock_owner_wait_readable(const std::vector<int>& fds, int64_t ms);

// Sets the control bits of a worker and wakes it. Any thread.
void sock_worker_kick(SocketWorker* worker, uint32_t bits);
// The worker whose thread is the calling thread, or nullptr.
SocketWorker* sock_current_worker();

// The process-wide managers, one per kind, created by the first client of the kind and shut down with the last.
enum SocketManagerKind { SOCK_MANAGER_TRANSFER = 0, SOCK_MANAGER_MAIL = 1 };
SocketManager* sock_manager_acquire(SocketManagerKind kind, LogCallback log_cb, void* log_user);
void sock_manager_release(SocketManagerKind kind);
// The live manager of a kind (for hosts that drain it), or nullptr.
SocketManager* sock_manager_get(SocketManagerKind kind);

}  // namespace engine
