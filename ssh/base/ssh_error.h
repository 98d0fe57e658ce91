// The one error vocabulary of the SSH library: a named code and one message, kept in the
// connection (SshConnection::error). Lower layers report a status only; the layer that owns
// the connection sets the error.
#pragma once
#include <string>

namespace ssh {

enum class SshErrc : int {
    none = 0,
    // How a session ended: the codes the SFTP steps read.
    ident_too_long = 1,      // "Identification string from server is too long"
    ident_format = 2,        // "Format of identification string from server is incorrect"
    version_too_old = 3,     // "The SSH software version on the remote computer is too old"
    kex_or_auth = 4,         // SSH_KEX_ERROR_TEXT and what failed, or an authentication text
    bad_channel_packet = 5,  // "An bogus channel packet was received"
    packet_too_big = 15,     // set by the SFTP framing
    // What failed inside the library layers; a session reports it under one of the codes above.
    bad_packet = 100,  // framing of a received packet: length, padding, type; a malformed packet to send
    bad_mac,           // a received packet's MAC does not match
    too_many_packets,  // 2^32 packets under one key
    disconnected,      // the peer sent DISCONNECT
    crypto,            // a cipher, MAC, digest or the random generator failed
    compression,       // the zlib stream failed, or a packet inflated beyond the limit
    keys,              // NEWKEYS without negotiated keys, or keys that cannot be put in force
    bad_key,           // a key or signature the key module refused (its message says why)
};

// The session codes under the names the SFTP steps use.
inline constexpr SshErrc SSH_ERR_IDENT_TOO_LONG = SshErrc::ident_too_long;
inline constexpr SshErrc SSH_ERR_IDENT_FORMAT = SshErrc::ident_format;
inline constexpr SshErrc SSH_ERR_VERSION_TOO_OLD = SshErrc::version_too_old;
inline constexpr SshErrc SSH_ERR_KEX_OR_AUTH = SshErrc::kex_or_auth;
inline constexpr SshErrc SSH_ERR_BAD_CHANNEL_PACKET = SshErrc::bad_channel_packet;
inline constexpr SshErrc SSH_ERR_PACKET_TOO_BIG = SshErrc::packet_too_big;

// How the message of a failed key exchange or authentication (SshErrc::kex_or_auth) begins.
inline constexpr const char* SSH_KEX_ERROR_TEXT = "An error occurred during key exchange";

struct SshError {
    SshErrc code = SshErrc::none;
    std::string message;

    bool failed() const { return code != SshErrc::none; }
    void set(SshErrc c, std::string text) {
        code = c;
        message = std::move(text);
    }
    void clear() {
        code = SshErrc::none;
        message.clear();
    }
};

}  // namespace ssh
