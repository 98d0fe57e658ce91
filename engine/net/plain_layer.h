// The layer of a plain connection: what arrives goes to the socket's receive callback as it is, and what its
// send-fill callback makes goes out as it is. It keeps nothing of its own: one serves every plain socket.
#pragma once
#include <memory>

#include "engine/net/socket_layer.h"

namespace engine {

// The plain layer that the plain sockets share.
std::shared_ptr<SocketLayer> plain_layer();

// Switches the socket to plain: frees its TLS connection or SSH session.
void sock_detach_security(AsyncSocket* socket);

}  // namespace engine
