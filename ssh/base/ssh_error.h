// The one error vocabulary of the SSH library: a named code and one message, kept in the
// connection (SshConnection::error). Lower layers report a status only; the layer that owns
// the connection sets the error.
#pragma once
#include <string>

namespace ssh {

enum class SshErrc : int {
    none = 0,
    bad_packet,        // framing of a received packet: length, padding, type; a malformed packet to send
    bad_mac,           // a received packet's MAC does not match
    too_many_packets,  // 2^32 packets under one key
    disconnected,      // the peer sent DISCONNECT
    crypto,            // a cipher, MAC, digest or the random generator failed
    compression,       // the zlib stream failed, or a packet inflated beyond the limit
    keys,              // NEWKEYS without negotiated keys, or keys that cannot be put in force
    bad_key,           // a key or signature the key module refused (its message says why)
};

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
