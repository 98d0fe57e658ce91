// One TCP connection of the engine and the protocol step that currently drives it.
//
// A client posts a step on a socket (sock_post_step) and returns. The step runs on the worker thread that owns
// the socket (socket_manager.h) each time something happens to it: when it was posted (SOCK_FLAG_NEW_STEP), when
// its posted send and receive have finished (SOCK_FLAG_IO_DONE), when flags are raised from elsewhere and when a
// selected network event occurs. A step never waits: it posts I/O (sock_start_send, sock_start_io) and returns.
// It ends with sock_finish_step; the result reaches the completion callback on the owner thread when the owner
// drains the manager's completion queue. Steps always see plaintext: the socket moves bytes, and its layer
// (socket_layer.h: plain, TLS or SSH) turns them into what the step reads and sends.
//
// The usual shape of a step:
//   if (flags & SOCK_FLAG_NEW_STEP) { reset state, clear both buffers, append a command, sock_start_send; return; }
//   if (flags & SOCK_FLAG_BROKEN) -> log "Network Error - Connection to server was dropped", finish with Failed
//   if (flags & SOCK_FLAG_IO_DONE) { reply complete? next state : sock_start_io (keep receiving);
//                                    peer closed (SOCK_EV_CLOSE in current events) and incomplete -> dropped }
//
// Network events: a step selects kinds (sock_select_events); each selected kind is reported once in the step's
// `current` events and then waits for its re-arming: READ re-arms on every receive, ACCEPT on every accept, WRITE
// when a send had to wait; CONNECT and CLOSE come once. Events that occur while a send or receive is in flight
// or while no step runs are recorded and handed to the next call of the step.
//
// While no step runs, the socket's layer may serve its peer through the socket's idle reads and sends
// (socket_layer.h): an SSH connection answers its server (ssh_layer.h).
//
// Every step has a time limit for the peer (wait_limit_ms, default SOCK_DEFAULT_WAIT_LIMIT_MS, 0 = none): when a
// step waits that long without any progress, a pending connect reports SOCK_EV_CONNECT with ETIMEDOUT, and
// posted I/O is withdrawn with SOCK_FLAG_TIMEOUT | SOCK_FLAG_BROKEN; a line saying so is logged.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/chained_buffer.h"
#include "base/engine_log.h"
#include "base/file_object.h"
#include "base/text_line_ends.h"
#include "base/raw_buffer.h"
#include "engine/net/socket_layer.h"

namespace engine {

struct AsyncSocket;
struct SocketManager;
struct SocketWorker;
struct TlsConnection;

// Pending and step flags.
constexpr int SOCK_FLAG_NEW_STEP = 1;
constexpr int SOCK_FLAG_IO_DONE = 2;
constexpr int SOCK_FLAG_TIMEOUT = 4;
constexpr int SOCK_FLAG_ABORT = 8;
constexpr int SOCK_FLAG_BROKEN = 0x10;

// Security modes: the layer a socket's bytes pass through (sock_detach_security, sock_attach_tls, sock_attach_ssh).
constexpr int SOCK_MODE_PLAIN = 0;
constexpr int SOCK_MODE_TLS = 1;
constexpr int SOCK_MODE_SSH = 2;

// Network event kinds.
constexpr uint32_t SOCK_EV_READ = 0x01;
constexpr uint32_t SOCK_EV_WRITE = 0x02;
constexpr uint32_t SOCK_EV_ACCEPT = 0x08;
constexpr uint32_t SOCK_EV_CONNECT = 0x10;
constexpr uint32_t SOCK_EV_CLOSE = 0x20;

// One recv or send: 128 KiB moves a loopback or fast stream with a quarter of the system calls (and of the file
// writes and reads behind them) that 32 KiB took, for 256 KiB of buffers per socket.
constexpr size_t SOCK_BLOCK_SIZE = 128 * 1024;
constexpr int SOCK_DEFAULT_WAIT_LIMIT_MS = 120000;

// Network events with one error code (an errno value, 0 for none) per kind.
struct NetEvents {
    uint32_t bits = 0;
    int errors[6] = {};

    bool has(uint32_t kind) const { return (bits & kind) != 0; }
    int error(uint32_t kind) const { return errors[index(kind)]; }
    void add(uint32_t kind, int err) {
        if (has(kind)) return;
        bits |= kind;
        errors[index(kind)] = err;
    }
    void clear() { *this = NetEvents(); }
    static int index(uint32_t kind) {
        switch (kind) {
            case SOCK_EV_READ: return 0;
            case SOCK_EV_WRITE: return 1;
            case SOCK_EV_ACCEPT: return 2;
            case SOCK_EV_CONNECT: return 3;
            default: return 4;
        }
    }
};

using SockStepFn = void (*)(AsyncSocket* socket);
// Consumes received plaintext: 0 to keep receiving, 1 to stop.
using SockReceiveFn = int (*)(AsyncSocket* socket, const uint8_t* bytes, size_t count);
// Puts up to `capacity` bytes into `block` and their number into *count: 0 when it produced bytes, 1 when there is
// nothing (more) to send.
using SockFillFn = int (*)(AsyncSocket* socket, uint8_t* block, size_t* count, size_t capacity);
using SockIdleFn = void (*)(AsyncSocket* socket);

// Frees a TLS connection (tls.cpp): the socket holds the one its steps drive without knowing its type.
struct TlsConnectionFree {
    TlsConnectionFree() = default;
    TlsConnectionFree(std::default_delete<TlsConnection>) {}  // takes a connection made with std::make_unique
    void operator()(TlsConnection* connection) const;
};

struct AsyncSocket {
    AsyncSocket();
    ~AsyncSocket();
    AsyncSocket(const AsyncSocket&) = delete;
    AsyncSocket& operator=(const AsyncSocket&) = delete;

    LogCallback log_cb = nullptr;
    void* log_user = nullptr;

    NetEvents current;   // what the running step sees
    NetEvents recorded;  // gathered while no step ran or while I/O was in flight
    int pending_flags = 0;
    int step_flags = 0;

    int fd = -1;
    sockaddr_in address{};

    // SOCK_BLOCK_SIZE each, made with the socket's first I/O; a receive or send fills them before they are read.
    RawBytes rx_block;
    RawBytes tx_block;
    size_t tx_len = 0;
    size_t tx_off = 0;
    uint64_t tx_generation = 0;     // the connection (generation) the bytes an idle send left in tx_block are for
    std::atomic<int> rx_posted{0};  // "receive in flight"; written under flag_lock by other threads too
    std::atomic<int> tx_posted{0};  // "send in flight"
    int inactivity_limit = 0;

    SocketManager* manager = nullptr;
    SocketWorker* worker = nullptr;
    // The layer the bytes pass through and the security mode it stands for: the plain layer that plain sockets
    // share, or the socket's own TLS or SSH layer. The socket manager gives each socket the one of its mode; the
    // layers' attach functions change it.
    std::shared_ptr<SocketLayer> layer;
    int mode = SOCK_MODE_PLAIN;
    // The TLS connection of a socket in TLS mode, which its steps drive (tls.h: handshake, close) and its layer
    // passes the bytes through.
    std::unique_ptr<TlsConnection, TlsConnectionFree> tls;
    // The layer's life (layer, tls, mode: changed by the owner between steps, or by a step) against the worker's
    // calls of the layer's idle service while no step runs.
    std::mutex layer_lock;

    // Step fields, under step_lock.
    SockStepFn step = nullptr;
    OpCompletionFn completion = nullptr;
    int completion_value = 0;
    OwnerWakeFn finish_notify = nullptr;
    void* notify_user = nullptr;
    void* owner = nullptr;
    StepResult result = StepResult::Ok;
    std::mutex step_lock;
    // Pending flags, event records, selection and the descriptor's life, under flag_lock.
    std::mutex flag_lock;

    SockIdleFn idle = nullptr;
    SockReceiveFn on_receive = nullptr;
    SockFillFn on_fill = nullptr;

    std::string address_text;  // dotted address after resolution, or the address to bind
    std::string host;          // as the client set it; may carry "user@" in front
    int port = 0;

    // Where the default receive callback puts data (the file when one is attached, else the buffer) and where the
    // default send-fill callback takes it (the buffer while it holds bytes, else the file).
    engine::ChainedBuffer rx_buf;
    engine::FileObject* rx_file = nullptr;
    engine::ChainedBuffer tx_buf;
    engine::FileObject* tx_file = nullptr;
    engine::FileObject file;  // the socket's own file, opened and attached by transfer steps
    // A text transfer changes line ends between the attached files and the connection (CR LF on the wire, LF in
    // the files); set by the step that attaches a file, off otherwise.
    engine::TextLineEnds line_ends;

    void* settings = nullptr;  // the owning client's session or message, read by the steps
    int step_state = 0;  // the running step's state: changed only through its protocol's setter (ftp_step_enter, ...)
    // Set by the owner while the worker already checks it: atomic.
    std::atomic<int> wait_limit_ms{SOCK_DEFAULT_WAIT_LIMIT_MS};

    // Worker-side state (worker thread, or under flag_lock where noted).
    uint32_t selected = 0;               // flag_lock
    uint32_t armed = 0;                  // flag_lock
    bool connecting = false;             // flag_lock
    bool signalled = false;              // flag_lock
    uint64_t generation = 0;             // flag_lock; changes whenever the descriptor does
    std::atomic<bool> rx_probe{false};   // received data, try again before waiting
    bool rx_got_data = false;            // the posted receive received something
    bool rx_drained = false;             // the last receive ended with the socket empty (worker thread)
    std::atomic<bool> send_wait{false};  // a send is waiting for room
    bool hup_wait = false;               // the peer closed but unread data remains
    bool idle_send_wait = false;         // flag_lock: an idle send waits for room (sock_idle_send)
    bool tx_layer_output = false;        // worker: the send in flight is the layer's own output, after a receive ended
    bool busy = false;                   // step_lock: a step is posted and its completion not yet delivered
    bool in_step = false;                // the step function is running
    bool finish_queued = false;          // the step finished; queue once it returns
    std::atomic<int64_t> last_progress_ms{0};
    // While set, bytes moving here count as progress of that socket too: a data connection keeps
    // the wait of its control connection (for the final reply) alive during a long transfer.
    std::atomic<AsyncSocket*> progress_peer{nullptr};
    // The owner asked to stop what runs here (sock_interrupt); the worker applies it once to each step.
    std::atomic<bool> interrupt_asked{false};
    bool interrupt_applied = false;  // step_lock: the current step has been failed for it
    int removed = 0;
};

// Life cycle (the socket manager calls these).
void sock_init(AsyncSocket* socket);
void sock_free(AsyncSocket* socket);
// Closes any connection and opens a new non-blocking IPv4 TCP socket (close-on-exec, the system's buffer sizes);
// the descriptor or -1. Clears the event records and the selection.
int sock_create(AsyncSocket* socket);
// Takes over an accepted connection (the address becomes the peer's); the descriptor.
int sock_adopt(AsyncSocket* socket, const sockaddr_in& peer, int accepted_fd);
// Accepts one pending connection on a listening socket and re-arms the accept event; the new descriptor or -1.
int sock_accept(AsyncSocket* socket, sockaddr_in* peer);
// Shuts down and closes the connection. Safe from any thread.
void sock_close(AsyncSocket* socket);
// Selects the network event kinds the step wants (clears the records of kinds no longer selected, arms the rest).
void sock_select_events(AsyncSocket* socket, uint32_t kinds);
// Records what is outstanding and selects nothing.
void sock_stop_events(AsyncSocket* socket);
void sock_set_host(AsyncSocket* socket, const std::string& host);
// Clears the buffer and detaches its file.
void sock_stream_reset(engine::ChainedBuffer& buffer, engine::FileObject*& file);

// Input and output, called by steps on the worker thread.
void sock_start_io(AsyncSocket* socket);
void sock_start_send(AsyncSocket* socket);
int sock_post_receive(AsyncSocket* socket);
int sock_post_send(AsyncSocket* socket, int* error);
// Adds flags and wakes the socket's worker; any thread.
void sock_raise_flags(AsyncSocket* socket, int bits);

// True while the socket holds an open connection (or one being made).
bool sock_is_open(AsyncSocket* s);
// True when the socket holds no connection, or the peer has closed or reset it (data it sent before may
// still be unread). For a socket no step runs on; any thread.
bool sock_peer_closed(AsyncSocket* s);

// Step protocol.
[[nodiscard]] int sock_post_step(AsyncSocket* socket, SockStepFn step, OpCompletionFn completion, int completion_value,
                                 OwnerWakeFn finish_notify, void* notify_user, void* owner);
void sock_finish_step(AsyncSocket* socket, StepResult result);
// The result of work that needs no I/O (a command that has nothing to send): the socket is taken as for a posted
// step, and its completion with `result` is queued for the owner at once, without a step on the worker. As with
// sock_post_step the completion runs when the owner next drains the queue, never inside this call. 1 while busy.
[[nodiscard]] int sock_post_result(AsyncSocket* socket, OpCompletionFn completion, int completion_value,
                                   OwnerWakeFn finish_notify, void* notify_user, void* owner, StepResult result);
void sock_deliver_completion(AsyncSocket* socket);

// Worker side (socket_manager.cpp): handles what poll reported for the socket, runs I/O and the step.
void sock_service(AsyncSocket* socket, short revents, uint64_t generation, int64_t now_ms);
// The descriptor to poll (-1 when the socket waits for nothing) and its poll events and generation; *ready_now
// when the socket has work to do without waiting.
int sock_poll_entry(AsyncSocket* socket, short* events, uint64_t* generation, bool* ready_now);
// Applies the time limit at a tick.
void sock_check_time_limit(AsyncSocket* socket, int64_t now_ms);
// Fails the step that runs on the socket, and every later one until sock_interrupt_clear, as a time limit
// would: a pending connect reports SOCK_EV_CONNECT with ECANCELED, posted I/O is withdrawn with
// SOCK_FLAG_ABORT | SOCK_FLAG_BROKEN. Any thread; the worker applies it (sock_check_interrupt).
void sock_interrupt(AsyncSocket* socket);
void sock_interrupt_clear(AsyncSocket* socket);
// Worker side: applies an interrupt that was asked for to the step that runs now.
void sock_check_interrupt(AsyncSocket* socket);

}  // namespace engine
