// The SSH-2 binary packet layer (RFC 4253 section 6): framing, padding, encryption, MAC,
// sequence numbers, zlib compression, the hold-back queue that keeps session traffic out of a
// running key exchange, and the transport messages IGNORE, UNIMPLEMENTED, DEBUG, DISCONNECT.
// It never touches the network: the session feeds `input` and drains `output`.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>

#include "ssh/ssh_buffer.h"
#include "ssh/ssh_cipher.h"
#include "ssh/ssh_compat.h"
#include "ssh/ssh_compress.h"
#include "ssh/ssh_context.h"
#include "ssh/ssh_newkeys.h"

inline constexpr uint8_t SSH_MSG_DISCONNECT = 1;
inline constexpr uint8_t SSH_MSG_IGNORE = 2;
inline constexpr uint8_t SSH_MSG_UNIMPLEMENTED = 3;
inline constexpr uint8_t SSH_MSG_DEBUG = 4;
inline constexpr uint8_t SSH_MSG_SERVICE_REQUEST = 5;
inline constexpr uint8_t SSH_MSG_KEXINIT = 20;
inline constexpr uint8_t SSH_MSG_NEWKEYS = 21;
inline constexpr uint8_t SSH_MSG_CHANNEL_DATA = 94;

// Result of a read or send after which the connection must end (the text is in the library context).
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
    uint8_t extra_pad = 0;
    uint32_t pending_len = 0;
    bool hold_back = false;
    std::deque<SshHeldPacket> held;
};

void pkt_state_init(SshPacketState& ps);
void pkt_state_free(SshPacketState& ps, SshCompression& comp);
void pkt_start(SshCompatState& compat, uint8_t type, SshPacketState& ps);
void pkt_put_u8(SshPacketState& ps, uint8_t v);
void pkt_put_u32(SshPacketState& ps, uint32_t v);
void pkt_put_cstring(SshPacketState& ps, std::string_view text);
void pkt_put_string(SshPacketState& ps, const void* bytes, std::size_t n);
void pkt_put_raw(SshPacketState& ps, const void* bytes, std::size_t n);

// Sends the outgoing packet (hold-back rule, then framing): 0, or SSH_FATAL.
int pkt_send(SshCompatState& compat, SshCompression& comp, SshLibContext& lib, SshPacketState& ps,
             SshPendingKeys& pending);
int pkt_send_ssh2(SshPacketState& ps, SshCompression& comp, SshPendingKeys& pending, SshLibContext& lib);
int pkt_send_ssh2_now(SshPacketState& ps, SshCompression& comp, SshPendingKeys& pending, SshLibContext& lib);

// The type of the next message that is not a transport message handled here (the incoming
// packet then holds its body), 0 when more bytes are needed, or SSH_FATAL.
int pkt_read(SshCompression& comp, SshPacketState& ps, uint32_t* seqnr, SshCompatState& compat, SshPendingKeys& pending,
             SshLibContext& lib);
// Reads one packet, without the transport-message handling.
int pkt_read_ssh2(SshCompression& comp, SshPacketState& ps, uint32_t* seqnr, SshCompatState& compat,
                  SshPendingKeys& pending, SshLibContext& lib);

uint8_t pkt_get_u8(SshPacketState& ps);
uint32_t pkt_get_u32(SshPacketState& ps);
int pkt_get_bignum2(BIGNUM* bn, SshPacketState& ps);
int pkt_get_ecpoint(EC_POINT* point, const EC_GROUP* group, SshPacketState& ps);

int pkt_disconnect(SshPacketState& ps, SshCompression& comp, SshCompatState& compat, SshPendingKeys& pending,
                   SshLibContext& lib);
// Puts the pending keys of a direction in force: 0, or -1 (with an error text) when there are
// none or they cannot be used.
int pkt_set_newkeys(SshPacketState& ps, int dir, SshCompression& comp, SshPendingKeys& pending, SshLibContext& lib);
void pkt_init_compression_buffer(SshPacketState& ps);
