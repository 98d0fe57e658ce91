// The SSH-2 binary packet layer (RFC 4253 section 6): framing, padding, encryption, MAC,
// sequence numbers, zlib compression, the hold-back queue that keeps session traffic out of a
// running key exchange, and the transport messages IGNORE, UNIMPLEMENTED, DEBUG, DISCONNECT.
// It never touches the network: the session feeds `input` and drains `output`.
//
// Every call takes the connection (ssh_connection.h) first; fatal failures leave their code and
// message in its error record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>

#include "ssh/base/ssh_buffer.h"
#include "ssh/crypto/ssh_cipher.h"
#include "ssh/transport/ssh_newkeys.h"

namespace ssh {

struct SshConnection;

inline constexpr uint8_t SSH_MSG_DISCONNECT = 1;
inline constexpr uint8_t SSH_MSG_IGNORE = 2;
inline constexpr uint8_t SSH_MSG_UNIMPLEMENTED = 3;
inline constexpr uint8_t SSH_MSG_DEBUG = 4;
inline constexpr uint8_t SSH_MSG_SERVICE_REQUEST = 5;
inline constexpr uint8_t SSH_MSG_KEXINIT = 20;
inline constexpr uint8_t SSH_MSG_NEWKEYS = 21;
inline constexpr uint8_t SSH_MSG_CHANNEL_DATA = 94;

// Result of a read or send after which the connection must end (the error is in the connection).
inline constexpr int SSH_FATAL = 254;
inline constexpr uint32_t SSH_MAX_PACKET_LEN = 262144;
inline constexpr uint32_t SSH_DISCONNECT_BY_APPLICATION = 11;

struct SshHeldPacket {
    uint8_t type = 0;
    SshBuffer packet;
};

struct SshPacketState {
    SshCipherContext receive_cipher;
    SshCipherContext send_cipher;
    SshBuffer input;     // raw bytes from the network
    SshBuffer output;    // finished packets for the network
    SshBuffer outgoing;  // the packet being built: 5 reserved bytes, type, payload
    SshBuffer incoming;  // the packet read last; positioned behind its type
    SshBuffer compression_buffer;
    bool compression_buffer_made = false;
    bool initialised = false;
    bool dead = false;                    // a fatal error happened; nothing more is read or sent
    std::unique_ptr<SshNewKeys> keys[2];  // in force, per SSH_DIR_*
    uint32_t receive_seq = 0;
    uint32_t receive_packets = 0;  // since the last key change of the receive direction
    uint32_t send_seq = 0;
    // Bytes sent and received under the keys now in force (a client-started re-key counts them).
    uint64_t send_bytes = 0;
    uint64_t receive_bytes = 0;
    uint8_t extra_pad = 0;
    uint32_t pending_len = 0;
    bool hold_back = false;
    std::deque<SshHeldPacket> held;
};

void pkt_state_init(SshConnection& c);
void pkt_state_free(SshConnection& c);
void pkt_start(SshConnection& c, uint8_t type);
void pkt_put_u8(SshConnection& c, uint8_t v);
void pkt_put_u32(SshConnection& c, uint32_t v);
void pkt_put_cstring(SshConnection& c, std::string_view text);
void pkt_put_string(SshConnection& c, const void* bytes, std::size_t n);
void pkt_put_raw(SshConnection& c, const void* bytes, std::size_t n);

// Sends the outgoing packet (hold-back rule, then framing): 0, or SSH_FATAL.
[[nodiscard]] int pkt_send(SshConnection& c);
[[nodiscard]] int pkt_send_ssh2(SshConnection& c);
[[nodiscard]] int pkt_send_ssh2_now(SshConnection& c);

// The type of the next message that is not a transport message handled here (the incoming
// packet then holds its body), 0 when more bytes are needed, or SSH_FATAL.
[[nodiscard]] int pkt_read(SshConnection& c, uint32_t* seqnr = nullptr);
// Reads one packet, without the transport-message handling.
[[nodiscard]] int pkt_read_ssh2(SshConnection& c, uint32_t* seqnr = nullptr);

uint8_t pkt_get_u8(SshConnection& c);
uint32_t pkt_get_u32(SshConnection& c);
[[nodiscard]] int pkt_get_bignum2(SshConnection& c, BIGNUM* bn);

[[nodiscard]] int pkt_disconnect(SshConnection& c);
// Puts the pending keys of a direction in force: 0, or -1 (with the error set) when there are
// none or they cannot be used.
[[nodiscard]] int pkt_set_newkeys(SshConnection& c, int dir);
void pkt_init_compression_buffer(SshConnection& c);

}  // namespace ssh
