// The layer of an SSH connection: a socket's bytes pass through an SSH session, which the SSH client provides as an
// SshTransport (engine/sftp/ssh_socket_transport.h). What the step sends goes out as channel data; what arrives is
// decrypted and the step reads the channel's data.
//
// Flow control. The session encrypts no more than about one block ahead of the send, so that the server can decrypt
// the first packets while the next ones are made. A receive ends with the pass that brought data while the server
// sends on, and the session's answers (window adjustments, replies to the server's requests) go out before the step
// hears of it: a step sees a reply amid a flood of the server's requests or of data, and the server gets its answers.
//
// The connection answers its server while no step runs: what arrives then (a keep-alive or other global request, a
// channel request, a window adjustment, a key re-exchange) is read and handed to the session, and its answers are
// sent, so that a server that checks its client is alive keeps an idle session. Channel data that comes then waits
// in the session for the next step (the server may send no more than the channel's window); the end of the
// connection is recorded for it. The service reads a bounded amount per pass and is called again without waiting
// while more is there, so a server that never stops sending does not keep the thread from its other work (a stop);
// while the socket takes none of its answers it reads nothing more.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/net/socket_layer.h"

namespace engine {

// The SSH session of a socket in SSH mode, as its layer drives it. The SSH client provides it.
class SshTransport {
public:
    virtual ~SshTransport() = default;
    // Received raw bytes; 0, or non-zero on a fatal protocol error.
    virtual int input(const uint8_t* bytes, size_t count) = 0;
    // Takes all decrypted channel data (running the session as needed): the count, and *bytes shows them where
    // they were decrypted until the next call into the transport.
    virtual size_t take_plain(const uint8_t** bytes) = 0;
    // Application bytes to send through the channel.
    virtual void append_output(const uint8_t* bytes, size_t count) = 0;
    // Runs the session's state machine once.
    virtual void run() = 0;
    // Takes up to `capacity` bytes of raw output to send; the count.
    virtual size_t take_raw(uint8_t* block, size_t capacity) = 0;
    // How many bytes of raw output are waiting to be taken.
    virtual size_t raw_waiting() const = 0;
    virtual int set_key(const std::string& key_file, const std::string& passphrase) = 0;
    virtual int set_login(const std::string& user, const std::string& password) = 0;
    // Between steps: gives back buffer space that the last step's data grew and no longer uses.
    virtual void trim() {}
    // The session is set up (its channel open, also while it re-keys) and has not ended: what its server sends
    // while no step runs is read and answered (the idle service above).
    virtual bool established() const = 0;
};
using SshTransportFactory = std::unique_ptr<SshTransport> (*)(AsyncSocket* socket);
// Installed by the SSH client; without it sock_attach_ssh fails.
void sock_set_ssh_factory(SshTransportFactory factory);

// Switches the socket to SSH: makes its SSH session unless it has one, and frees a TLS connection. 0, or 1 when no
// session can be made (its bytes then pass as they are).
int sock_attach_ssh(AsyncSocket* socket);
// The SSH session of a socket in SSH mode, or null.
SshTransport* sock_ssh_transport(AsyncSocket* socket);
// Hand the user's key or login to the socket's SSH session; 1 when it has none.
int sock_set_ssh_key(AsyncSocket* socket, const std::string& key_file, const std::string& passphrase);
int sock_set_ssh_login(AsyncSocket* socket, const std::string& user, const std::string& password);

}  // namespace engine
