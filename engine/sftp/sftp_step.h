// What every SFTP step shares: the session and SFTP state behind a control socket, request ids,
// sending a request and waiting for its reply.
//
// A step starts (SOCK_FLAG_NEW_STEP) by emptying both buffers of the socket; each request takes the
// next request id; in a reply state a broken connection (also one past the wait limit) is logged as
// "Network Error - Connection to server was dropped" and fails the step, a whole packet is handed to
// the step, and an incomplete one fails the step only when the SSH session has ended (it logged why)
// or the server closed the connection. A step that fails because the connection ended closes the
// socket: later commands are refused at once as not connected.
#pragma once
#include <string>

#include "base/step_result.h"
#include "engine/client/transfer_client.h"
#include "engine/net/async_socket.h"
#include "engine/sftp/sftp_state.h"
#include "engine/sftp/sftp_step_state.h"
#include "engine/sftp/sftp_wire.h"

namespace engine {

ClientSession& sftp_session(AsyncSocket* socket);
SftpState& sftp_state(AsyncSocket* socket);

void sftp_log(AsyncSocket* socket, const std::string& text, int category);
// Server text (names, messages) made safe for a log line: control characters replaced, at most 1024 bytes.
std::string sftp_shown(const std::string& text);

// The first call of a step: empties both buffers, notes the step's first request id and watches for
// the server closing the connection.
void sftp_step_begin(AsyncSocket* socket, SftpStepState state);

// Starts a request: the next request id (also kept as the one whose reply is awaited).
uint32_t sftp_begin(AsyncSocket* socket, SftpRequest& request, uint8_t type);
// STAT, or its version-0 number for a server that reported version 0.
uint8_t sftp_stat_type(const SftpState& state);
// Frames the request, enters `state` and starts sending; a request too long to send finishes the
// step Failed.
void sftp_send(AsyncSocket* socket, SftpRequest& request, SftpStepState state);

enum class SftpAwait {
    reply,   // a whole packet is in `reply`
    wait,    // nothing to do yet (more was asked for)
    failed,  // the step must finish Failed (the reason is logged)
};
// The reply state's common part (see above).
SftpAwait sftp_await(AsyncSocket* socket, SftpReply& reply);
// For steps that take several packets in turn: the next whole packet (true), or false when none is
// left, with *failed set when the step must finish Failed (the reason is logged). Late answers to requests of an
// earlier step (one that failed with requests in flight) are dropped.
bool sftp_next_packet(AsyncSocket* socket, SftpReply& reply, bool* failed);
// The data phase of a pipelined step: `wait` until something happened; `failed` for a broken
// connection (logged, closed), an oversize packet or a packet that `take` refused (it logs why); `reply`
// once every whole packet received was handed to `take`.
SftpAwait sftp_take_packets(AsyncSocket* socket, bool (*take)(AsyncSocket*, SftpReply&));
// After the packets are taken: true when the step must finish Failed because the SSH session ended
// or the server closed the connection (logged; the socket is closed).
bool sftp_connection_lost(AsyncSocket* socket);
// "Network Error - Connection to server was dropped" (103).
void sftp_log_dropped(AsyncSocket* socket);

}  // namespace engine
