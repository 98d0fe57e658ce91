#include "engine/net/async_socket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>

#include "platform/monotonic_clock.h"
#include "engine/net/socket_manager.h"

namespace engine {

namespace {

// Blocks per call of the send or receive path before other sockets of the worker get their turn.
constexpr int IO_ROUNDS = 4;

void wake_worker(AsyncSocket* s) {
    if (s->worker && s->worker != sock_current_worker()) sock_worker_kick(s->worker, 0);
}

// Adds flags; flag_lock held.
void raise_locked(AsyncSocket* s, int bits) {
    s->pending_flags |= bits;
    s->signalled = true;
}

void raise_here(AsyncSocket* s, int bits) {
    std::lock_guard<std::mutex> guard(s->flag_lock);
    raise_locked(s, bits);
}

void record_locked(AsyncSocket* s, uint32_t kind, int err) {
    s->recorded.add(kind, err);
    s->armed &= ~kind;
    s->signalled = true;
}

int socket_error(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

// Closes the descriptor; flag_lock held. Posted I/O ends as it would for a closed handle.
void close_locked(AsyncSocket* s) {
    if (s->fd >= 0) {
        shutdown(s->fd, SHUT_RDWR);
        close(s->fd);
        s->fd = -1;
    }
    s->generation++;
    s->current.clear();
    s->recorded.clear();
    s->selected = s->armed = 0;
    s->connecting = s->send_wait = s->hup_wait = s->idle_send_wait = false;
    s->address = sockaddr_in{};
    if (s->rx_posted || s->tx_posted) {
        s->rx_posted = s->tx_posted = 0;
        s->rx_probe = false;
        raise_locked(s, SOCK_FLAG_IO_DONE);
    }
}

// The receive and send blocks, made with the first I/O: a socket that never connects (the mail client's of an
// automation object that sends no mail) costs no block. Worker thread.
void blocks_ready(AsyncSocket* s) {
    if (s->rx_block.empty()) s->rx_block.resize(SOCK_BLOCK_SIZE);
    if (s->tx_block.empty()) s->tx_block.resize(SOCK_BLOCK_SIZE);
}

// Produces the next block to send into tx_block: true when there is one.
bool fill_send(AsyncSocket* s, int* error) {
    blocks_ready(s);
    // What an idle send could not send yet goes first, on the connection it was made for.
    if (s->tx_off < s->tx_len) {
        std::lock_guard<std::mutex> guard(s->flag_lock);
        if (s->fd >= 0 && s->tx_generation == s->generation) return true;
        s->tx_len = s->tx_off = 0;
    }
    size_t start = 0;  // where the bytes begin in tx_block
    const size_t n = s->layer->fill(s, s->tx_block, &start);
    if (n == 0) return false;
    bool open;
    {
        std::lock_guard<std::mutex> guard(s->flag_lock);
        open = s->fd >= 0;
    }
    if (!open) {
        *error = -1;
        return false;
    }
    s->tx_len = start + n;
    s->tx_off = start;
    return true;
}

// Starts a send of what the layer made by itself (handshake and alert records, an SSH session's answers and window
// adjustments) when none is in flight.
void post_layer_output(AsyncSocket* s) {
    if (s->tx_posted || !s->layer->output_waiting(s)) return;
    int err = 0;
    if (fill_send(s, &err)) {
        s->tx_posted = 1;
        s->send_wait = false;
        s->tx_layer_output = true;
    }
}

// Data (or the end of the stream) can be read now.
bool readable_now(AsyncSocket* s) {
    std::lock_guard<std::mutex> guard(s->flag_lock);
    if (s->fd < 0 || !(s->selected & SOCK_EV_READ)) return false;
    char c;
    ssize_t n = recv(s->fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n >= 0;
}

void rx_finished(AsyncSocket* s) {
    s->rx_posted = 0;
    s->rx_probe = false;
    post_layer_output(s);
    if (!s->tx_posted) raise_here(s, SOCK_FLAG_IO_DONE);
}

void note_progress(AsyncSocket* s, int64_t now) {
    s->last_progress_ms = now;
    if (AsyncSocket* peer = s->progress_peer.load()) peer->last_progress_ms = now;
}

bool do_recv(AsyncSocket* s, int64_t now) {
    blocks_ready(s);
    bool progressed = false;
    for (int round = 0; round < IO_ROUNDS; ++round) {
        ssize_t n;
        int err = 0;
        {
            std::lock_guard<std::mutex> guard(s->flag_lock);
            if (s->fd < 0) {
                n = -1;
                err = EBADF;
            } else {
                n = recv(s->fd, s->rx_block.data(), s->rx_block.size(), MSG_DONTWAIT);
                if (n < 0) err = errno;
                if (n > 0) {
                    s->hup_wait = false;
                    s->armed |= s->selected & SOCK_EV_READ;
                }
            }
        }
        if (n > 0) {
            progressed = true;
            s->rx_got_data = true;
            note_progress(s, now);
            if (s->layer->received(s, s->rx_block.data(), static_cast<size_t>(n))) {
                rx_finished(s);
                return true;
            }
            continue;
        }
        if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)) {
            if (err == EINTR) continue;
            if (s->rx_got_data) {
                s->rx_drained = true;
                rx_finished(s);
                return true;
            }
            s->rx_probe = false;  // nothing yet: wait for data
            return progressed;
        }
        // End of stream (0) or a failed connection. The receive's own step hears of it also when an earlier
        // close event went to a step before it (the event is armed once): else it would post receive after
        // receive at the end of the stream and never finish.
        {
            std::lock_guard<std::mutex> guard(s->flag_lock);
            if ((s->armed | s->selected) & SOCK_EV_CLOSE) record_locked(s, SOCK_EV_CLOSE, n == 0 ? 0 : err);
        }
        s->layer->network_closed(s);
        s->last_progress_ms = now;
        rx_finished(s);
        return true;
    }
    // The layer may end the receive here while the peer sends on (SocketLayer::answers_first).
    if (s->rx_got_data && s->layer->answers_first()) {
        rx_finished(s);
        return true;
    }
    s->rx_probe = true;  // more may be waiting; the worker comes back without waiting
    return true;
}

bool do_send(AsyncSocket* s, int64_t now) {
    bool progressed = false;
    bool failed = false;
    for (int round = 0; round < IO_ROUNDS; ++round) {
        if (s->tx_off >= s->tx_len) {
            int err = 0;
            if (!fill_send(s, &err)) {
                failed = err != 0;
                break;
            }
        }
        ssize_t n;
        int err = 0;
        {
            std::lock_guard<std::mutex> guard(s->flag_lock);
            if (s->fd < 0) {
                n = -1;
                err = EBADF;
            } else {
                n = send(s->fd, s->tx_block.data() + s->tx_off, s->tx_len - s->tx_off, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0) err = errno;
                if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
                    s->send_wait = true;
                    s->armed |= s->selected & SOCK_EV_WRITE;
                } else if (n < 0 && err != EINTR && (s->armed & SOCK_EV_CLOSE)) {
                    record_locked(s, SOCK_EV_CLOSE, err);
                }
            }
        }
        if (n > 0) {
            s->tx_off += static_cast<size_t>(n);
            s->send_wait = false;
            note_progress(s, now);
            progressed = true;
            continue;
        }
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) return progressed;
        failed = true;
        break;
    }
    if (!failed && s->tx_off < s->tx_len) return true;  // the round limit: continue without waiting
    // The send is done (or failed).
    const bool answers = s->tx_layer_output && s->layer->answers_first();
    s->tx_posted = 0;
    s->tx_layer_output = s->send_wait = false;
    s->tx_len = s->tx_off = 0;
    if (s->rx_posted) return true;
    if (!failed) {
        s->layer->deliver(s);
        if (!answers && readable_now(s) && sock_post_receive(s) == 0) return true;
    }
    raise_here(s, SOCK_FLAG_IO_DONE);
    return true;
}

// Notes what poll reported as network events; flag_lock held.
void note_events(AsyncSocket* s, short revents) {
    uint32_t a = s->armed;
    if (s->connecting) {
        if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return;
        int err = socket_error(s->fd);
        s->connecting = false;
        s->last_progress_ms = monotonic_ms();
        if (a & SOCK_EV_CONNECT) record_locked(s, SOCK_EV_CONNECT, err);
        if (!err && (a & SOCK_EV_WRITE)) record_locked(s, SOCK_EV_WRITE, 0);
        return;
    }
    if (s->idle_send_wait && (revents & (POLLOUT | POLLERR | POLLHUP))) {
        s->idle_send_wait = false;  // room for what an idle send could not send: the idle service goes on
        s->signalled = true;
    }
    bool broken = revents & (POLLERR | POLLHUP);
    // Reading SO_ERROR clears it: take it only when an event below records it. A posted receive
    // or send must still see the reset itself, not an orderly end of stream.
    bool records = (!s->rx_posted && (a & (SOCK_EV_READ | SOCK_EV_ACCEPT | SOCK_EV_CLOSE))) ||
                   (!s->tx_posted && (a & SOCK_EV_WRITE));
    int err = ((revents & POLLERR) && records) ? socket_error(s->fd) : 0;
    if (!s->rx_posted && (revents & (POLLIN | POLLERR | POLLHUP))) {
        if (a & SOCK_EV_READ) record_locked(s, SOCK_EV_READ, err);
        if (a & SOCK_EV_ACCEPT) record_locked(s, SOCK_EV_ACCEPT, err);
    }
    if (!s->tx_posted && (revents & (POLLOUT | POLLERR | POLLHUP)) && (a & SOCK_EV_WRITE))
        record_locked(s, SOCK_EV_WRITE, err);
    if (!s->rx_posted && (revents & (POLLRDHUP | POLLERR | POLLHUP)) && (a & SOCK_EV_CLOSE)) {
        int unread = 0;
        if (!broken && ioctl(s->fd, FIONREAD, &unread) == 0 && unread > 0)
            s->hup_wait = true;  // reported once the data has been read
        else
            record_locked(s, SOCK_EV_CLOSE, err);
    }
}

void queue_finished(AsyncSocket* s) {
    OwnerWakeFn notify;
    void* user;
    {
        std::lock_guard<std::mutex> guard(s->step_lock);
        notify = s->finish_notify;
        user = s->notify_user;
    }
    if (s->manager) sock_manager_queue_completion(s->manager, s);
    if (notify) notify(user);
}

// The layer's idle service. Worker thread, no step running.
void serve_idle(AsyncSocket* s) {
    std::lock_guard<std::mutex> guard(s->layer_lock);
    if (s->rx_posted || s->tx_posted) return;
    s->layer->idle(s);
}

// Runs the step, or the idle service when none is posted: true when a step ran.
bool dispatch(AsyncSocket* s, int64_t now) {
    SockStepFn step;
    {
        std::lock_guard<std::mutex> step_guard(s->step_lock);
        std::lock_guard<std::mutex> flag_guard(s->flag_lock);
        step = s->step;
        if (step) {
            s->current = s->recorded;
            s->recorded.clear();
            s->step_flags = s->pending_flags;
            s->pending_flags = 0;
            s->idle_send_wait = false;  // the step's first send takes what the idle service left
        }
        s->signalled = false;  // flags raised while no step runs wait for the next step
    }
    s->last_progress_ms = now;
    s->in_step = true;
    if (step) {
        step(s);
    } else {
        serve_idle(s);
        if (s->idle) s->idle(s);
    }
    s->in_step = false;
    // A step may take long on this thread (a name look-up, a question to the user): the peer's wait starts
    // when it returns.
    if (step) s->last_progress_ms = monotonic_ms();
    if (s->finish_queued) {
        s->finish_queued = false;
        queue_finished(s);
    }
    return step != nullptr;
}

}  // namespace

AsyncSocket::AsyncSocket() = default;
AsyncSocket::~AsyncSocket() = default;

void sock_init(AsyncSocket* s) {
    s->fd = -1;
    s->last_progress_ms = monotonic_ms();
}

void sock_free(AsyncSocket* s) {
    sock_close(s);
    {
        std::lock_guard<std::mutex> guard(s->layer_lock);
        s->layer.reset();
        s->tls.reset();
    }
    if (s->file.fd >= 0) engine::file_close(s->file);
    sock_stream_reset(s->rx_buf, s->rx_file);
    sock_stream_reset(s->tx_buf, s->tx_file);
}

void sock_stream_reset(engine::ChainedBuffer& buffer, engine::FileObject*& file) {
    engine::cbuf_clear(buffer);
    file = nullptr;
}

int sock_create(AsyncSocket* s) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    {
        std::lock_guard<std::mutex> guard(s->flag_lock);
        close_locked(s);
        s->fd = fd;
        s->generation++;
    }
    wake_worker(s);
    return fd;
}

int sock_adopt(AsyncSocket* s, const sockaddr_in& peer, int accepted_fd) {
    {
        std::lock_guard<std::mutex> guard(s->flag_lock);
        close_locked(s);
        s->fd = accepted_fd;
        s->generation++;
        s->address = peer;
    }
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    s->address_text = text;
    wake_worker(s);
    return accepted_fd;
}

int sock_accept(AsyncSocket* s, sockaddr_in* peer) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int fd;
    {
        std::lock_guard<std::mutex> guard(s->flag_lock);
        if (s->fd < 0) return -1;
        fd = accept4(s->fd, reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        s->armed |= s->selected & SOCK_EV_ACCEPT;
    }
    if (fd >= 0 && peer) *peer = a;
    return fd;
}

void sock_close(AsyncSocket* s) {
    {
        std::lock_guard<std::mutex> guard(s->flag_lock);
        close_locked(s);
    }
    wake_worker(s);
}

void sock_select_events(AsyncSocket* s, uint32_t kinds) {
    {
        std::lock_guard<std::mutex> guard(s->flag_lock);
        s->selected = kinds;
        s->armed = kinds;
        s->recorded.clear();
        s->hup_wait = false;
    }
    wake_worker(s);
}

void sock_stop_events(AsyncSocket* s) {
    std::lock_guard<std::mutex> guard(s->flag_lock);
    s->selected = s->armed = 0;
    if (s->pending_flags == 0) s->signalled = false;
}

void sock_set_host(AsyncSocket* s, const std::string& host) { s->host = host; }

bool sock_idle_readable(AsyncSocket* s) {
    std::lock_guard<std::mutex> guard(s->flag_lock);
    return s->recorded.has(SOCK_EV_READ) && s->recorded.error(SOCK_EV_READ) == 0;
}

ssize_t sock_idle_recv(AsyncSocket* s, int* error) {
    blocks_ready(s);
    std::lock_guard<std::mutex> guard(s->flag_lock);
    if (s->fd < 0) {
        *error = EBADF;
        return -1;
    }
    const ssize_t n = recv(s->fd, s->rx_block.data(), s->rx_block.size(), MSG_DONTWAIT);
    const int err = n < 0 ? errno : 0;
    *error = err;
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
        // All of it is taken: nothing is left for the next step, and the next arrival is watched for.
        s->recorded.bits &= ~SOCK_EV_READ;
        s->armed |= s->selected & SOCK_EV_READ;
    } else if (n <= 0 && err != EINTR && ((s->armed | s->selected) & SOCK_EV_CLOSE)) {
        // The end, for the next step to hear of; nothing is watched for until then.
        s->recorded.bits &= ~SOCK_EV_READ;
        s->recorded.add(SOCK_EV_CLOSE, n == 0 ? 0 : err);
        s->armed &= ~SOCK_EV_CLOSE;
    }
    return n;
}

bool sock_idle_send(AsyncSocket* s, const std::function<size_t(uint8_t* block, size_t capacity)>& take) {
    blocks_ready(s);
    for (;;) {
        if (s->tx_off >= s->tx_len) {
            s->tx_len = s->tx_off = 0;
            const size_t n = take(s->tx_block.data(), s->tx_block.size());
            if (n == 0) return true;
            s->tx_len = n;
        }
        ssize_t n;
        int err = 0;
        {
            std::lock_guard<std::mutex> guard(s->flag_lock);
            if (s->fd < 0) return true;
            s->tx_generation = s->generation;
            n = send(s->fd, s->tx_block.data() + s->tx_off, s->tx_len - s->tx_off, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) err = errno;
            if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
                s->idle_send_wait = true;
                return false;
            }
        }
        if (n > 0) {
            s->tx_off += static_cast<size_t>(n);
            continue;
        }
        if (err != EINTR) return true;  // a failure: the next receive or step meets it
    }
}

void sock_idle_again(AsyncSocket* s) {
    std::lock_guard<std::mutex> guard(s->flag_lock);
    s->signalled = true;
}

int sock_post_receive(AsyncSocket* s) {
    std::lock_guard<std::mutex> guard(s->flag_lock);
    s->current.bits &= ~SOCK_EV_READ;
    s->recorded.bits &= ~SOCK_EV_READ;
    if (s->fd < 0) return 1;
    s->rx_posted = 1;
    s->rx_got_data = false;
    // Try at once unless the last receive left the socket empty: then poll says when more has come.
    s->rx_probe = !s->rx_drained;
    s->rx_drained = false;
    return 0;
}

int sock_post_send(AsyncSocket* s, int* error) {
    int err = 0;
    if (!fill_send(s, &err)) {
        if (error) *error = err;
        return 1;
    }
    s->tx_posted = 1;
    s->tx_layer_output = s->send_wait = false;
    return 0;
}

void sock_start_io(AsyncSocket* s) {
    int err = 0;
    if (sock_post_send(s, &err) == 0) return;
    if (err != 0 || sock_post_receive(s) != 0) sock_raise_flags(s, SOCK_FLAG_BROKEN);
}

void sock_start_send(AsyncSocket* s) {
    int err = 0;
    if (sock_post_send(s, &err) == 0) return;
    sock_raise_flags(s, err != 0 ? SOCK_FLAG_BROKEN : SOCK_FLAG_IO_DONE);
}

void sock_raise_flags(AsyncSocket* s, int bits) {
    raise_here(s, bits);
    wake_worker(s);
}

bool sock_is_open(AsyncSocket* s) {
    std::lock_guard<std::mutex> guard(s->flag_lock);
    return s->fd >= 0;
}

bool sock_peer_closed(AsyncSocket* s) {
    std::lock_guard<std::mutex> guard(s->flag_lock);
    if (s->fd < 0) return true;
    if (s->connecting) return false;
    pollfd p{s->fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

namespace {

// Takes an idle socket for the caller's completion (step lock held): false while it is busy.
bool take_locked(AsyncSocket* s, SockStepFn step, OpCompletionFn completion, int completion_value,
                 OwnerWakeFn finish_notify, void* notify_user, void* owner, StepResult result) {
    if (s->busy) return false;
    s->busy = true;
    s->interrupt_applied = false;
    s->step = step;
    s->completion = completion;
    s->completion_value = completion_value;
    s->finish_notify = finish_notify;
    s->notify_user = notify_user;
    s->owner = owner;
    s->result = result;
    return true;
}

}  // namespace

int sock_post_step(AsyncSocket* s, SockStepFn step, OpCompletionFn completion, int completion_value,
                   OwnerWakeFn finish_notify, void* notify_user, void* owner) {
    {
        std::lock_guard<std::mutex> guard(s->step_lock);
        if (!take_locked(s, step, completion, completion_value, finish_notify, notify_user, owner, StepResult::Ok))
            return 1;
        // Raised before the step lock is released: the worker takes the step and the pending flags under the
        // same lock (dispatch), so its first call of the step always carries SOCK_FLAG_NEW_STEP.
        std::lock_guard<std::mutex> flag_guard(s->flag_lock);
        raise_locked(s, SOCK_FLAG_NEW_STEP);
    }
    wake_worker(s);
    return 0;
}

int sock_post_result(AsyncSocket* s, OpCompletionFn completion, int completion_value, OwnerWakeFn finish_notify,
                     void* notify_user, void* owner, StepResult result) {
    {
        std::lock_guard<std::mutex> guard(s->step_lock);
        // No step: nothing for the worker to run.
        if (!take_locked(s, nullptr, completion, completion_value, finish_notify, notify_user, owner, result)) return 1;
    }
    queue_finished(s);
    return 0;
}

void sock_finish_step(AsyncSocket* s, StepResult result) {
    {
        std::lock_guard<std::mutex> guard(s->step_lock);
        s->result = result;
        s->step = nullptr;
    }
    {
        // A finished step leaves nothing in flight: the owner may use the buffers once it is delivered.
        std::lock_guard<std::mutex> guard(s->flag_lock);
        s->rx_posted = s->tx_posted = 0;
        s->rx_probe = s->send_wait = false;
        s->tx_len = s->tx_off = 0;
    }
    // The layer's buffers and the socket's queues keep what a transfer grew them to; between steps they hold
    // nothing worth keeping.
    if (s->in_step) s->layer->trim();
    if (s->in_step) {
        engine::cbuf_drop_spares(s->rx_buf);
        engine::cbuf_drop_spares(s->tx_buf);
    }
    if (s->in_step)
        s->finish_queued = true;  // queued once the step function has returned
    else
        queue_finished(s);
}

void sock_deliver_completion(AsyncSocket* s) {
    OpCompletionFn completion;
    int value;
    StepResult result;
    void* owner;
    {
        std::lock_guard<std::mutex> guard(s->step_lock);
        completion = s->completion;
        value = s->completion_value;
        owner = s->owner;
        result = s->result;
        s->step = nullptr;
        s->completion = nullptr;
        s->completion_value = 0;
        s->finish_notify = nullptr;
        s->notify_user = nullptr;
        s->owner = nullptr;
        s->result = StepResult::Ok;
        s->busy = false;
    }
    if (completion) completion(value, owner, result);
}

int sock_poll_entry(AsyncSocket* s, short* events, uint64_t* generation, bool* ready_now) {
    std::lock_guard<std::mutex> guard(s->flag_lock);
    short ev = 0;
    if (s->fd >= 0) {
        if (s->connecting) ev |= POLLOUT;
        if (s->rx_posted)
            ev |= POLLIN;
        else {
            if (s->armed & (SOCK_EV_READ | SOCK_EV_ACCEPT)) ev |= POLLIN;
            if ((s->armed & SOCK_EV_CLOSE) && !s->hup_wait) ev |= POLLRDHUP;
        }
        if (s->tx_posted ? s->send_wait.load() : ((s->armed & SOCK_EV_WRITE) != 0 || s->idle_send_wait)) ev |= POLLOUT;
    }
    *events = ev;
    *generation = s->generation;
    *ready_now = s->signalled || (s->rx_posted && s->rx_probe) || (s->tx_posted && !s->send_wait);
    return ev ? s->fd : -1;
}

void sock_service(AsyncSocket* s, short revents, uint64_t generation, int64_t now) {
    if (revents) {
        std::lock_guard<std::mutex> guard(s->flag_lock);
        if (generation != s->generation || s->fd < 0 || (revents & POLLNVAL))
            revents = 0;
        else
            note_events(s, revents);
    }
    bool can_read = revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP);
    bool can_write = revents & (POLLOUT | POLLHUP | POLLERR);
    for (int round = 0; round < 8; ++round) {
        bool progressed = false;
        if (s->tx_posted && (can_write || !s->send_wait)) progressed |= do_send(s, now);
        if (s->rx_posted && (can_read || s->rx_probe)) progressed |= do_recv(s, now);
        can_read = can_write = false;
        bool signalled;
        {
            std::lock_guard<std::mutex> guard(s->flag_lock);
            signalled = s->signalled;
        }
        if (!s->rx_posted && !s->tx_posted && signalled) {
            if (!dispatch(s, now)) break;  // the idle service had its pass; a further one comes after the poll
            now = monotonic_ms();
            continue;
        }
        if (!progressed) break;
    }
}

namespace {

// Ends the wait of the running step: a connect being made reports `connect_error`, posted I/O is withdrawn with
// `flags`. True when it was a connect.
bool end_wait(AsyncSocket* s, int connect_error, int flags) {
    std::lock_guard<std::mutex> guard(s->flag_lock);
    if (s->connecting) {
        s->connecting = false;
        s->recorded.add(SOCK_EV_CONNECT, connect_error);
        s->armed &= ~(SOCK_EV_CONNECT | SOCK_EV_WRITE);
        s->signalled = true;
        return true;
    }
    s->rx_posted = s->tx_posted = 0;
    s->rx_probe = s->send_wait = false;
    s->tx_len = s->tx_off = 0;
    raise_locked(s, flags);
    return false;
}

}  // namespace

void sock_check_time_limit(AsyncSocket* s, int64_t now) {
    const int limit = s->wait_limit_ms.load(std::memory_order_relaxed);
    if (limit <= 0 || now - s->last_progress_ms < limit) return;
    {
        std::lock_guard<std::mutex> guard(s->step_lock);
        if (!s->step) return;
    }
    s->last_progress_ms = now;
    const bool connecting = end_wait(s, ETIMEDOUT, SOCK_FLAG_TIMEOUT | SOCK_FLAG_BROKEN);
    std::string peer = s->host.empty() ? s->address_text : s->host;
    if (connecting)
        engine_log(s->log_cb, s->log_user, LOG_ERROR, "Network Error - Connecting to %s timed out after %d seconds",
                   peer.c_str(), limit / 1000);
    else
        engine_log(s->log_cb, s->log_user, LOG_ERROR, "Network Error - No response from %s within %d seconds",
                   peer.c_str(), limit / 1000);
}

void sock_interrupt(AsyncSocket* s) {
    s->interrupt_asked = true;
    wake_worker(s);
}

void sock_interrupt_clear(AsyncSocket* s) { s->interrupt_asked = false; }

void sock_check_interrupt(AsyncSocket* s) {
    if (!s->interrupt_asked.load(std::memory_order_relaxed)) return;
    {
        std::lock_guard<std::mutex> guard(s->step_lock);
        if (!s->step || s->interrupt_applied) return;
        s->interrupt_applied = true;
    }
    end_wait(s, ECANCELED, SOCK_FLAG_ABORT | SOCK_FLAG_BROKEN);
}

}  // namespace engine
