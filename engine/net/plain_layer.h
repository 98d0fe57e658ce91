// The layer of a plain connection: what arrives goes to the socket's receive callback as it is, and what its
// send-fill callback makes goes out as it is.
#pragma once
#include "engine/net/socket_layer.h"

namespace engine {

class PlainLayer final : public SocketLayer {
public:
    size_t fill(AsyncSocket* socket, RawBytes& block, size_t* start) override;
    bool received(AsyncSocket* socket, const uint8_t* bytes, size_t count) override;
};

// Switches the socket to plain: frees its TLS connection or SSH session.
void sock_detach_security(AsyncSocket* socket);

}  // namespace engine
