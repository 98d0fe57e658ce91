/*
 * Runs the client side of a connection's single session channel. chan_open announces the channel,
 * the server's confirmation makes on_open_confirmation ask for the sftp subsystem, and the success
 * reply to that sets subsystem_ready. From then on chan_handle_message moves arriving data into
 * chan_in, while chan_send_pending drains app_out towards the server. Both directions are bound by
 * windows kept in SshChannel: the local one shrinks as data arrives and grows when an adjustment
 * is sent, the remote one does the reverse. chan_init_client_session has to come before chan_open,
 * because it puts the state back to CHAN_OPENING.
 */
#include "ssh/session/ssh_channel.h"

#include <algorithm>

#include "ssh/session/ssh_session.h"

namespace ssh {

namespace {

// Ends the session and hands back the failure code, so a handler can write "return bogus(...)" and
// stop at once.
int bogus(SshSession& s, const std::string& why) {
    return ssh_session_fail(s, SshErrc::bad_channel_packet, "An bogus channel packet was received (" + why + ")");
}

// A null pointer, which a truncated string field gives, is turned into length 0, so the caller
// needs no check of its own. Server text is cut to 1000 bytes.
std::string text_of(const uint8_t* p, std::size_t n) { return ssh_printable(p, p != nullptr ? n : 0, 1000); }

int on_open_confirmation(SshSession& s) {
    SshChannel& ch = s.channel;
    uint32_t recipient = pkt_get_u32(s.conn);
    uint32_t sender = pkt_get_u32(s.conn);
    uint32_t window = pkt_get_u32(s.conn);
    uint32_t max_packet = pkt_get_u32(s.conn);
    // One check covers the four reads above. Nothing is stored in the channel until it has passed.
    if (!wire_ok(s.conn.packet.incoming)) return bogus(s, "truncated CHANNEL_OPEN_CONFIRMATION");
    // The state test also refuses a second confirmation, which would otherwise replace the remote
    // id and window of a running channel.
    if (recipient != ch.local_id || ch.state != CHAN_OPENING)
        return bogus(s, "CHANNEL_OPEN_CONFIRMATION for a channel that is not being opened");
    ch.remote_id = sender;
    ch.remote_window = window;
    ch.remote_max_packet = max_packet;
    ch.state = CHAN_OPEN;
    pkt_start(s.conn, SSH_MSG_CHANNEL_REQUEST);
    pkt_put_u32(s.conn, ch.remote_id);
    pkt_put_cstring(s.conn, "subsystem");
    // Asks for a reply. The answer comes back as CHANNEL_SUCCESS or CHANNEL_FAILURE, and
    // chan_handle_message decides there whether the channel can be used.
    pkt_put_u8(s.conn, 1);
    pkt_put_cstring(s.conn, "sftp");
    if (pkt_send(s.conn) != 0) return ssh_session_fail(s, SshErrc::bad_channel_packet, s.conn.error.message);
    return 0;
}

// Handles both data messages; the extended one carries a type number before its string, so that
// must be read first. Plain data goes to chan_in for the reader, extended data only to the log.
int on_data(SshSession& s, bool extended) {
    SshChannel& ch = s.channel;
    uint32_t recipient = pkt_get_u32(s.conn);
    uint32_t data_type = extended ? pkt_get_u32(s.conn) : 0;
    std::size_t n = 0;
    const uint8_t* data = wire_get_string_ptr(s.conn.packet.incoming, &n);
    if (data == nullptr) return bogus(s, "truncated channel data");
    if (recipient != ch.local_id || ch.state != CHAN_OPEN) return bogus(s, "channel data for another channel");
    // Data beyond the window the server was given is a protocol error: dropping it would lose
    // bytes from the middle of the SFTP stream.
    if (n > ch.local_window)
        return bogus(s, "channel data of " + std::to_string(n) + " bytes beyond the window of " +
                            std::to_string(ch.local_window) + " bytes");
    // The check above guarantees n <= local_window, so neither the cast nor the subtraction can
    // wrap.
    ch.local_window -= static_cast<uint32_t>(n);
    if (extended) {
        // These bytes never enter chan_in, so no reader will ever count them. Without this line
        // each message on the error stream would shrink the window for good.
        ch.local_consumed += static_cast<uint32_t>(n);  // logged, and done with
        if (n != 0)
            ssh_session_log(s, LOG_ERROR, "SSH server (stream " + std::to_string(data_type) + "): " + text_of(data, n));
        return 0;
    }
    // The window opens again as the reader takes the data (ssh_session_take_received), not as it arrives: data
    // that waits for a reader (while no step runs) holds the server to the window.
    wire_append(s.chan_in, data, n);
    if (!wire_ok(s.chan_in)) return bogus(s, "too much channel data waiting for the reader");
    return 0;
}

int on_window_adjust(SshSession& s) {
    SshChannel& ch = s.channel;
    uint32_t recipient = pkt_get_u32(s.conn);
    uint32_t add = pkt_get_u32(s.conn);
    if (!wire_ok(s.conn.packet.incoming)) return bogus(s, "truncated CHANNEL_WINDOW_ADJUST");
    // An adjustment for another channel, or before ours is open, is ignored rather than fatal,
    // since it carries no stream bytes that could be lost.
    if (recipient != ch.local_id || ch.state != CHAN_OPEN) return 0;
    // Compares with the room left instead of adding first, because the 32-bit sum would wrap. With
    // a window of 4294967000 the room is 295, so an adjustment of 296 is refused.
    if (add > UINT32_MAX - ch.remote_window)
        return bogus(s, "CHANNEL_WINDOW_ADJUST of " + std::to_string(add) + " would take the window of " +
                            std::to_string(ch.remote_window) + " bytes beyond 2^32 - 1");
    ch.remote_window += add;
    return 0;
}

// Only "exit-status" is accepted, and its value is read and dropped. Other requests are answered
// with a failure if the server wants a reply, and the session carries on.
int on_request(SshSession& s) {
    SshChannel& ch = s.channel;
    uint32_t recipient = pkt_get_u32(s.conn);
    std::string name;
    if (wire_get_cstring(s.conn.packet.incoming, name) != 0) return bogus(s, "truncated CHANNEL_REQUEST");
    bool want_reply = pkt_get_u8(s.conn) != 0;
    if (!wire_ok(s.conn.packet.incoming)) return bogus(s, "truncated CHANNEL_REQUEST");
    if (recipient != ch.local_id) return bogus(s, "CHANNEL_REQUEST for another channel");
    bool accepted = name == "exit-status";
    if (accepted) (void)pkt_get_u32(s.conn);
    if (want_reply) {
        pkt_start(s.conn, accepted ? SSH_MSG_CHANNEL_SUCCESS : SSH_MSG_CHANNEL_FAILURE);
        pkt_put_u32(s.conn, ch.remote_id);
        if (pkt_send(s.conn) != 0) return ssh_session_fail(s, SshErrc::bad_channel_packet, s.conn.error.message);
    }
    return 0;
}

int on_global_request(SshSession& s) {
    std::string name;
    if (wire_get_cstring(s.conn.packet.incoming, name) != 0) return bogus(s, "truncated GLOBAL_REQUEST");
    bool want_reply = pkt_get_u8(s.conn) != 0;
    // The server waits for an answer when it sets this flag, so each such request is declined,
    // whatever its name. REQUEST_FAILURE has no body.
    if (want_reply) {
        pkt_start(s.conn, SSH_MSG_REQUEST_FAILURE);
        if (pkt_send(s.conn) != 0) return ssh_session_fail(s, SshErrc::bad_channel_packet, s.conn.error.message);
    }
    return 0;
}

}  // namespace

void chan_init_client_session(SshChannel& ch) { ch = SshChannel(); }

int chan_open(SshSession& s) {
    const SshChannel& ch = s.channel;
    pkt_start(s.conn, SSH_MSG_CHANNEL_OPEN);
    pkt_put_cstring(s.conn, ch.type);
    pkt_put_u32(s.conn, ch.local_id);
    // This figure is a promise: on_data ends the session if the server sends more than
    // local_window allows.
    pkt_put_u32(s.conn, ch.local_window);
    pkt_put_u32(s.conn, ch.local_max_packet);
    return pkt_send(s.conn);
}

int chan_handle_message(SshSession& s, int type) {
    switch (type) {
        case SSH_MSG_GLOBAL_REQUEST: return on_global_request(s);
        case SSH_MSG_CHANNEL_OPEN_CONFIRMATION: return on_open_confirmation(s);
        case SSH_MSG_CHANNEL_WINDOW_ADJUST: return on_window_adjust(s);
        case SSH_MSG_CHANNEL_DATA: return on_data(s, false);
        case SSH_MSG_CHANNEL_EXTENDED_DATA: return on_data(s, true);
        case SSH_MSG_CHANNEL_REQUEST: return on_request(s);
        case SSH_MSG_CHANNEL_SUCCESS:
            (void)pkt_get_u32(s.conn);
            // The subsystem request is the one request sent here that asks for a reply, so a
            // success can only answer that one. It counts only while the channel is open.
            s.channel.subsystem_ready = s.channel.state == CHAN_OPEN;
            return 0;
        case SSH_MSG_CHANNEL_OPEN_FAILURE: {
            (void)pkt_get_u32(s.conn);
            uint32_t reason = pkt_get_u32(s.conn);
            std::size_t n = 0;
            const uint8_t* text = wire_get_string_ptr(s.conn.packet.incoming, &n);
            return bogus(s, "the server refused the session channel, reason " + std::to_string(reason) + ": " +
                                text_of(text, n));
        }
        case SSH_MSG_CHANNEL_FAILURE: return bogus(s, "the server refused the sftp subsystem");
        // EOF and CLOSE are treated as failures even when orderly, because the SFTP stream cannot
        // go on without the channel.
        case SSH_MSG_CHANNEL_EOF: return bogus(s, "the server ended the channel's data (EOF)");
        case SSH_MSG_CHANNEL_CLOSE: return bogus(s, "the server closed the channel");
        default: return bogus(s, "unexpected message type " + std::to_string(type));
    }
}

void chan_send_pending(SshSession& s) {
    SshChannel& ch = s.channel;
    // hold_back is set while a key exchange keeps session traffic waiting; queued data then stays
    // in app_out for a later call.
    if (ch.state != CHAN_OPEN || s.conn.packet.hold_back) return;
    // The window is topped up once a few packets' worth was taken, not only once half of it was: on a
    // link with a long round trip, waiting for half leaves the server idle for part of every round trip.
    if (ch.local_consumed != 0 &&
        (ch.local_consumed > 3 * SSH_CHAN_MAX_PACKET || ch.local_window < ch.local_window_max / 2)) {
        // Grants back all consumed bytes in one message. The limits are 3 * 32768 = 98304 consumed
        // bytes, or a window under 1048576 of the full 2097152.
        pkt_start(s.conn, SSH_MSG_CHANNEL_WINDOW_ADJUST);
        pkt_put_u32(s.conn, ch.remote_id);
        pkt_put_u32(s.conn, ch.local_consumed);
        if (pkt_send(s.conn) != 0) {
            ssh_session_fail(s, SshErrc::bad_channel_packet, s.conn.error.message);
            return;
        }
        // Credited only after the send succeeded, so on_data never accepts bytes the server was
        // not granted.
        ch.local_window += ch.local_consumed;
        ch.local_consumed = 0;
    }
    // Within what the server accepts and what one packet of ours can carry.
    std::size_t packet_max = std::min<std::size_t>(ch.remote_max_packet, SSH_CHAN_MAX_PACKET);
    // Stops when the queue is empty, the server's window is used up, or enough raw output is
    // already waiting for the socket. A packet_max of 0 must also stop it, as n would be 0 and the
    // loop would not advance.
    while (wire_len(s.app_out) != 0 && ch.remote_window != 0 && packet_max != 0 &&
           wire_len(s.conn.packet.output) < SSH_RAW_OUTPUT_HIGH) {
        // With 100000 bytes queued, a window of 50000 and a packet_max of 32768, the packets carry
        // 32768 and then 17232 bytes. The window is then 0 and the other 50000 bytes wait for an
        // adjustment.
        std::size_t n = std::min({wire_len(s.app_out), static_cast<std::size_t>(ch.remote_window), packet_max});
        pkt_start(s.conn, SSH_MSG_CHANNEL_DATA);
        pkt_put_u32(s.conn, ch.remote_id);
        pkt_put_string(s.conn, wire_ptr(s.app_out), n);
        if (pkt_send(s.conn) != 0) {
            ssh_session_fail(s, SshErrc::bad_channel_packet, s.conn.error.message);
            return;
        }
        (void)wire_consume(s.app_out, n);  // n <= what it holds
        ch.remote_window -= static_cast<uint32_t>(n);
    }
}

}  // namespace ssh
