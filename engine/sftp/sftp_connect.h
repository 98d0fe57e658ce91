// The SFTP connect: the TCP connection (directly or through an HTTP proxy with CONNECT), the SSH
// session up to the open "sftp" channel, the SFTP version exchange (with the server's limits, where it offers
// to state them) and the query of the remote folder; and that folder query on its own.
#pragma once
#include "engine/client/transfer_client.h"
#include "engine/net/async_socket.h"

namespace engine {

inline constexpr int SFTP_CONNECT_START = 101;

// The connect chain (OpCompletionFn shape, owner = the client, the step's StepResult): started with
// SFTP_CONNECT_START and Ok; delivers Ok once the remote folder is known, else Failed (the connection is closed
// again).
int sftp_connect_chain(int event, void* client, StepResult result);

// Steps: each finishes Ok or Failed.
void sftp_step_connect(AsyncSocket* socket);
void sftp_step_pwd(AsyncSocket* socket);

}  // namespace engine
