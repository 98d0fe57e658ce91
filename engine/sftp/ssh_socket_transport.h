// The SSH client as the transport of the sockets' SSH layer (ssh_layer.h): once installed, every AsyncSocket that
// switches to SSH mode (sock_attach_ssh) owns one SshSession, fed with the bytes the socket
// receives and drained of the bytes it sends; steps see channel data only. The session learns the
// server's name for the known_hosts check from the socket's host and port.
#pragma once
#include "engine/net/async_socket.h"
#include "engine/net/ssh_layer.h"
#include "ssh/session/ssh_session.h"

namespace engine {

// Makes sock_attach_ssh create SSH sessions. Idempotent; any thread.
void ssh_install_socket_transport();

// The session of a socket in SSH mode (for the SFTP steps: ready, failed, error), or null.
ssh::SshSession* ssh_socket_session(AsyncSocket* socket);

}  // namespace engine
