// What a socket's bytes pass through between its connection and its steps: a layer chosen with the socket's security
// mode. Plain (plain_layer.h) hands them on as they are, TLS (tls_layer.h) through the socket's TLS
// connection, SSH (ssh_layer.h) through an SSH session.
//
// The socket (async_socket.h) moves bytes and knows no protocol: it sends and receives blocks while its step has
// I/O posted, watches the connection's events, keeps the time limit and runs the step. Its layer makes the bytes on
// the wire from what the step sends (the socket's send-fill callback) and hands what arrives to the step (the
// receive callback). A layer's flow control is its own: how far it works ahead of the send, when a receive hands its
// step what came, and what it answers its peer while no step runs (its idle service, through the socket's idle
// reads and sends below).
//
// Every call is made on the socket's worker thread: while its step runs or has I/O posted, or, for the idle service,
// while none runs, under the socket's layer lock. The layer is changed (by the owner between steps, or by a step)
// under that lock.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/raw_buffer.h"

namespace engine {

struct AsyncSocket;

class SocketLayer {
public:
    virtual ~SocketLayer() = default;

    // Puts the next bytes to send into `block` (the socket's send block; the layer may trade it for a buffer of its
    // own that holds them): their count, from *start on (0 unless set). 0 when there is nothing to send.
    virtual size_t fill(AsyncSocket* socket, RawBytes& block, size_t* start) = 0;
    // Takes received bytes and hands what they make to the receive callback: true when it wants no more.
    virtual bool received(AsyncSocket* socket, const uint8_t* bytes, size_t count) = 0;
    // Hands what the layer made of earlier bytes and has not handed on yet to the receive callback: true when it
    // wants no more. The layer may use the socket's receive block for it.
    virtual bool deliver(AsyncSocket*) { return false; }
    // The layer has made bytes of its own that wait to be sent (handshake records, answers to its peer).
    virtual bool output_waiting(AsyncSocket*) { return false; }
    // The peer ended the connection, or it failed.
    virtual void network_closed(AsyncSocket*) {}
    // The layer's rule for a peer that sends on. When true, a receive ends with the pass (a few blocks) that brought
    // data, and once the output the layer made of it (its answers) is sent, the step hears of it without a receive
    // in between: a step sees a reply amid a flood, and a peer that waits for answers gets them. When false, a
    // receive goes on while data keeps arriving and the layer's output is sent beside it.
    virtual bool answers_first() const { return false; }
    // While no step runs and no I/O is posted: serves the peer (sock_idle_recv, sock_idle_send).
    virtual void idle(AsyncSocket*) {}
    // Between steps: gives back buffer space that the last step's data grew and no longer uses.
    virtual void trim() {}
};

// For a layer's idle service (worker thread, no step running, no I/O posted).
// Data or the end of the stream came while no step ran and has not been read: a read event without an error is
// recorded.
bool sock_idle_readable(AsyncSocket* socket);
// Reads what has come into the socket's receive block: the count, 0 at the end of the stream, -1 with *error set on
// a failure or when nothing is there (EAGAIN). Nothing there: the read event is cleared and watched for again. The
// end or a failure: recorded as the close event for the next step, and nothing is watched for until then.
ssize_t sock_idle_recv(AsyncSocket* socket, int* error);
// Sends what `take` puts into the send block (it returns the count; 0 when it has nothing more), as far as the
// socket takes it now; the rest stays and goes first with the next send on the same connection (the next call's, or
// a step's). False when the socket took not all: the layer's idle service is called again once there is room.
bool sock_idle_send(AsyncSocket* socket, const std::function<size_t(uint8_t* block, size_t capacity)>& take);
// Has the idle service called again without waiting, after the socket's worker has looked at its other work.
void sock_idle_again(AsyncSocket* socket);

}  // namespace engine
