// The server's side of an unencrypted SSH connection, for tests that put a session into a state
// and feed it messages: it frames messages for the session and reads back what the session sent.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "ssh/session/ssh_session.h"

namespace sshtest {

inline std::string be32(uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}
inline std::string sstr(const std::string& v) { return be32(static_cast<uint32_t>(v.size())) + v; }

struct Message {
    int type;
    std::string body;
};

class PlainPeer {
public:
    // One message as packet bytes (no keys in force on either side).
    std::string frame(uint8_t type, const std::string& body = "") {
        ssh::pkt_start(server_, type);
        ssh::pkt_put_raw(server_, body.data(), body.size());
        if (ssh::pkt_send(server_) != 0) return "";
        server_.packet.hold_back = false;  // frames what the test sends, a KEXINIT too, at once
        std::string out(reinterpret_cast<const char*>(ssh::wire_ptr(server_.packet.output)),
                        ssh::wire_len(server_.packet.output));
        ssh::wire_clear(server_.packet.output);
        return out;
    }
    // Feeds messages to the session.
    void send(ssh::SshSession& s, uint8_t type, const std::string& body = "") {
        std::string bytes = frame(type, body);
        ssh::ssh_session_input(s, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // Everything the session has sent since the last call, as messages (an identification line
    // in front is skipped once).
    std::vector<Message> received(ssh::SshSession& s) {
        uint8_t buf[65536];
        for (std::size_t n; (n = ssh::ssh_session_take_raw(s, buf, sizeof buf)) > 0;) {
            raw_.append(reinterpret_cast<char*>(buf), n);
        }
        if (!ident_skipped_) {
            std::size_t nl = raw_.find('\n');
            if (nl == std::string::npos) return {};
            raw_.erase(0, nl + 1);
            ident_skipped_ = true;
        }
        // Without keys the length fields are readable: the size of each packet on the wire.
        for (std::size_t at = 0; at + 4 <= raw_.size();) {
            std::size_t len = 4 + ((std::size_t{static_cast<uint8_t>(raw_[at])} << 24) |
                                   (std::size_t{static_cast<uint8_t>(raw_[at + 1])} << 16) |
                                   (std::size_t{static_cast<uint8_t>(raw_[at + 2])} << 8) |
                                   std::size_t{static_cast<uint8_t>(raw_[at + 3])});
            packet_sizes.push_back(len);
            at += len;
        }
        ssh::wire_append(client_.packet.input, raw_.data(), raw_.size());
        raw_.clear();
        std::vector<Message> out;
        for (int t; (t = ssh::pkt_read_ssh2(client_)) != 0 && t != ssh::SSH_FATAL;) {
            const ssh::SshBuffer& in = client_.packet.incoming;
            out.push_back({t, std::string(reinterpret_cast<const char*>(ssh::wire_ptr(in)), ssh::wire_len(in))});
        }
        return out;
    }

    std::vector<std::size_t> packet_sizes;  // of every packet the session sent, in order

private:
    ssh::SshConnection server_;  // frames what the server sends
    ssh::SshConnection client_;  // parses what the session sends
    std::string raw_;
    bool ident_skipped_ = false;
};

// A session put straight into the connected state with its channel open, as after authentication.
inline void connect_plain(ssh::SshSession& s, PlainPeer& peer, uint32_t remote_window = 2097152) {
    s.state = ssh::SSH_ST_CONNECTED;
    s.channel.state = ssh::CHAN_OPEN;
    s.channel.remote_id = 7;
    s.channel.remote_window = remote_window;
    s.channel.remote_max_packet = 32768;
    s.channel.subsystem_ready = true;
    s.kex = std::make_unique<ssh::SshKex>();
    peer.received(s);  // our identification line
}

}  // namespace sshtest
