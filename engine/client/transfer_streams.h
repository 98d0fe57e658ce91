// The default byte streams of the transfer client's sockets.
//
// Received bytes go to the file attached to the socket's receive side when there is one, else into its receive
// buffer; bytes to send come from the send buffer while it holds any, else from the attached send file. While
// the socket's line ends are on (a text transfer), the files hold text in local form and the connection carries
// it in wire form (base/text_line_ends.h).
#pragma once
#include <cstddef>
#include <cstdint>

namespace engine {

struct AsyncSocket;

// Receive callback: 0 to keep receiving, 1 when the bytes could not be stored (a failed file write, a full
// buffer).
int xfer_on_receive(AsyncSocket* socket, const uint8_t* bytes, size_t count);
// The received stream into the attached file ended: what a text transfer still held (a last CR) is written. 0, or
// 1 when the write failed.
int xfer_receive_end(AsyncSocket* socket);
// Send-fill callback: 0 with up to `capacity` bytes in `block`, 1 when there is nothing (more) to send.
int xfer_on_send(AsyncSocket* socket, uint8_t* block, size_t* count, size_t capacity);
// Called when a socket's event fires while no step runs: nothing to do.
void xfer_on_idle(AsyncSocket* socket);

}  // namespace engine
