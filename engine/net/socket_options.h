// Options of a connection's socket that follow from how its protocol talks.
#pragma once

namespace engine {

struct AsyncSocket;

// sock_create (async_socket.h) for a connection that speaks request and reply (SSH, an FTP control connection,
// SMTP): every send of the new socket leaves at once (TCP_NODELAY). Otherwise a short request waits until the peer
// has acknowledged what went before it, and a peer that holds its acknowledgements back for a while (as they
// commonly do) adds that while to every request. Sends of whole blocks, as large transfers make them, fill their
// segments either way. The descriptor or -1, as sock_create; a socket on which the option cannot be set still
// connects and works as before.
int sock_create_no_delay(AsyncSocket* socket);

}  // namespace engine
