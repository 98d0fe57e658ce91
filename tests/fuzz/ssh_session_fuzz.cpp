// Feeds hostile server input to the SSH session's message handling. The first byte picks where the
// session stands:
//   0: at the start: the rest is raw bytes (lines before and as the identification, then packets),
//      delivered in pieces of the second byte's size;
//   1: after the server's identification, waiting for its KEXINIT (negotiation, the key-exchange
//      replies);
//   2: connected, with the sftp channel open (channel messages, windows, re-key requests);
//   3: authenticating (answers to a password or keyboard-interactive request, banners, EXT_INFO).
// In modes 1 to 3 the rest is a list of messages, each a 16-bit length and the message (type
// first), framed into unencrypted packets as a server would send them.
#include <cstddef>
#include <cstdint>

#include "ssh/session/ssh_session.h"

using namespace ssh;

namespace {

void drain(SshSession& s) {
    uint8_t buf[65536];
    while (ssh_session_take_raw(s, buf, sizeof buf) != 0) {}
    const uint8_t* plain = nullptr;
    while (ssh_session_take_received(s, &plain) != 0) {}
}

void feed(SshSession& s, const uint8_t* p, std::size_t n) {
    ssh_session_input(s, p, n);
    drain(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    SshSession s;
    ssh_session_init(s, nullptr, nullptr);
    s.options.known_hosts_file = "/dev/null";  // never written: no reply can verify
    ssh_session_set_host(s, "fuzz.invalid", 22);
    ssh_session_set_login(s, "user", "password");
    int mode = data[0] % 4;
    if (mode == 0) {
        std::size_t chunk = data[1] == 0 ? size : data[1];
        for (std::size_t pos = 2; pos < size && !ssh_session_failed(s); pos += chunk)
            feed(s, data + pos, size - pos < chunk ? size - pos : chunk);
        ssh_session_free(s);
        return 0;
    }
    static const char ident[] = "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u10\r\n";
    feed(s, reinterpret_cast<const uint8_t*>(ident), sizeof ident - 1);
    if (mode == 2) {
        s.state = SSH_ST_CONNECTED;
        s.channel.state = CHAN_OPEN;
        s.channel.remote_id = 3;
        s.channel.remote_window = 65536;
        s.channel.remote_max_packet = 32768;
        s.channel.subsystem_ready = true;
        static const uint8_t sftp_bytes[100] = {};
        ssh_session_write(s, sftp_bytes, sizeof sftp_bytes);
    } else if (mode == 3) {
        s.state = SSH_ST_USERAUTH;
        s.auth_method = data[1] & 1 ? SSH_AUTH_KBDINT : SSH_AUTH_PASSWORD;
    }
    SshConnection server;
    for (std::size_t pos = 2; pos + 2 <= size && !ssh_session_failed(s);) {
        std::size_t len = (std::size_t{data[pos]} << 8) | data[pos + 1];
        pos += 2;
        if (len == 0 || len > size - pos) break;
        pkt_start(server, data[pos]);
        pkt_put_raw(server, data + pos + 1, len - 1);
        pos += len;
        if (pkt_send(server) != 0) break;
        feed(s, wire_ptr(server.packet.output), wire_len(server.packet.output));
        wire_clear(server.packet.output);
    }
    ssh_session_free(s);
    return 0;
}
