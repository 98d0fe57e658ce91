// SshChannel: the one "session" channel of a connection (RFC 4254), on which the "sftp" subsystem
// runs, with its flow-control windows.
#pragma once
#include <cstdint>
#include <string>

namespace ssh {

inline constexpr uint8_t SSH_MSG_GLOBAL_REQUEST = 80;
inline constexpr uint8_t SSH_MSG_REQUEST_SUCCESS = 81;
inline constexpr uint8_t SSH_MSG_REQUEST_FAILURE = 82;
inline constexpr uint8_t SSH_MSG_CHANNEL_OPEN = 90;
inline constexpr uint8_t SSH_MSG_CHANNEL_OPEN_CONFIRMATION = 91;
inline constexpr uint8_t SSH_MSG_CHANNEL_OPEN_FAILURE = 92;
inline constexpr uint8_t SSH_MSG_CHANNEL_WINDOW_ADJUST = 93;
inline constexpr uint8_t SSH_MSG_CHANNEL_EXTENDED_DATA = 95;
inline constexpr uint8_t SSH_MSG_CHANNEL_EOF = 96;
inline constexpr uint8_t SSH_MSG_CHANNEL_CLOSE = 97;
inline constexpr uint8_t SSH_MSG_CHANNEL_REQUEST = 98;
inline constexpr uint8_t SSH_MSG_CHANNEL_SUCCESS = 99;
inline constexpr uint8_t SSH_MSG_CHANNEL_FAILURE = 100;

inline constexpr int CHAN_OPENING = 3;
inline constexpr int CHAN_OPEN = 4;

// The window we grant the server: 64 SFTP reads of 32 KB in flight (what a link with latency needs to stay
// full), as OpenSSH grants its session channels.
inline constexpr uint32_t SSH_CHAN_WINDOW = 2097152;
inline constexpr uint32_t SSH_CHAN_MAX_PACKET = 32768;

struct SshChannel {
    int state = CHAN_OPENING;
    uint32_t local_id = 0;
    uint32_t remote_id = 0xffffffff;
    std::string type = "session";
    uint32_t remote_window = 0;
    uint32_t remote_max_packet = 0;
    uint32_t local_window = SSH_CHAN_WINDOW;
    uint32_t local_window_max = SSH_CHAN_WINDOW;
    uint32_t local_consumed = 0;
    uint32_t local_max_packet = SSH_CHAN_MAX_PACKET;
    bool subsystem_ready = false;  // the server confirmed the "sftp" subsystem
};

struct SshSession;

void chan_init_client_session(SshChannel& ch);

// Sends CHANNEL_OPEN for the session channel: 0 or SSH_FATAL.
int chan_open(SshSession& s);
// Handles one connection-protocol message of the connected state (the incoming packet holds its
// body): 0, or SSH_FATAL once it has ended the session (code 5 and why).
int chan_handle_message(SshSession& s, int type);
// The sending side of the connected state: a window adjustment when the local window has fallen
// below half, then channel data from the application queue within the server's window and
// packet size (not while a key exchange holds session traffic back).
void chan_send_pending(SshSession& s);

}  // namespace ssh
