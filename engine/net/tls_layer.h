// The layer of a TLS connection: a socket's bytes pass through its TLS connection (tls.h). What the step sends is
// written into the connection as plaintext and its records go out; what arrives is read back as plaintext, as many
// records at a time as fill a block. The connection's own records (the handshake, alerts) go out once a receive has
// made them, beside the step's data.
#pragma once
#include "engine/net/socket_layer.h"

namespace engine {

struct TlsContext;

// Switches the socket to TLS: makes its TLS connection from `context` (the process's when null; role 1 client, any
// other value server) unless it has one, and frees an SSH session. 0, or 1 when the connection cannot be made: it is
// then in error (its text says why) and fails the first step that uses it.
[[nodiscard]] int sock_attach_tls(AsyncSocket* socket, TlsContext* context, int role);

}  // namespace engine
