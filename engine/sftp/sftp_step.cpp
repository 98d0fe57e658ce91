/*
 * Carries an SFTP step from a request to its reply over the control socket. A step calls
 * sftp_step_begin, builds a request with sftp_begin, passes it to sftp_send and then polls
 * sftp_await. A pipelined step instead drains replies with sftp_take_packets and asks
 * sftp_connection_lost afterwards. Both routes share the ids kept in SftpState, which is reached
 * through the socket's settings, so the session and its protocol_state must be in place first.
 */
#include "engine/sftp/sftp_step.h"

#include "engine/sftp/ssh_socket_transport.h"

namespace engine {

SftpState& sftp_state(ClientSession& session) { return static_cast<SftpState&>(*session.protocol_state); }

ClientSession& sftp_session(AsyncSocket* s) { return *static_cast<ClientSession*>(s->settings); }

SftpState& sftp_state(AsyncSocket* s) { return sftp_state(sftp_session(s)); }

void sftp_log(AsyncSocket* s, const std::string& text, int category) { client_log(sftp_session(s), 1, text, category); }

std::string sftp_shown(const std::string& text) {
    return ssh::ssh_printable(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 1024);
}

void sftp_step_begin(AsyncSocket* s, SftpStepState state) {
    sftp_step_enter(s, state);
    SftpState& st = sftp_state(s);
    // The counter holds the last id used: if that is 7, this step's ids begin at 8 and answers to
    // 7 and below are stale.
    st.first_id = st.request_counter + 1;
    sock_stream_reset(s->rx_buf, s->rx_file);
    sock_stream_reset(s->tx_buf, s->tx_file);
    sock_select_events(s, SOCK_EV_READ | SOCK_EV_CLOSE);
}

uint32_t sftp_begin(AsyncSocket* s, SftpRequest& request, uint8_t type) {
    SftpState& st = sftp_state(s);
    st.last_id = ++st.request_counter;
    sftp_request_begin(request, type, st.last_id);
    return st.last_id;
}

uint8_t sftp_stat_type(const SftpState& state) { return state.version == 0 ? SFTP_STAT_V0 : SFTP_STAT; }

void sftp_send(AsyncSocket* s, SftpRequest& request, SftpStepState state) {
    if (sftp_packet_send(s, request) != 0) {
        sftp_log(s, "ERROR: An SFTP request is too long to send", LOG_ERROR);
        return sock_finish_step(s, StepResult::Failed);
    }
    // The state changes once the packet is queued, so a request that could not be framed never
    // enters the reply state.
    sftp_step_enter(s, state);
    sock_start_send(s);
}

void sftp_log_dropped(AsyncSocket* s) { sftp_log(s, "Network Error - Connection to server was dropped", LOG_ERROR); }

namespace {

// The session cannot go on: the connection is closed, so that the next command is refused at once as not
// connected instead of failing at its first request.
void end_connection(AsyncSocket* s) {
    sock_stop_events(s);
    sock_close(s);
}

void dropped(AsyncSocket* s) {
    sftp_log_dropped(s);
    end_connection(s);
}

}  // namespace

bool sftp_connection_lost(AsyncSocket* s) {
    ssh::SshSession* session = ssh_socket_session(s);
    if (session == nullptr || ssh::ssh_session_failed(*session) || ssh::ssh_session_error(*session).failed()) {
        end_connection(s);  // the session logged why
        return true;
    }
    if (s->current.has(SOCK_EV_CLOSE)) {
        dropped(s);
        return true;
    }
    return false;
}

bool sftp_next_packet(AsyncSocket* s, SftpReply& reply, bool* failed) {
    *failed = false;
    const SftpState& st = sftp_state(s);
    for (;;) {
        switch (sftp_packet_recv(s, reply)) {
            // The signed difference survives a wrap of the ids: with first_id 8, id 5 gives 3 and
            // is dropped, id 8 gives 0 and is kept. VERSION is exempt because its id is set to 0,
            // which would look stale against a first_id of 1.
            case SftpTake::packet:
                // A late answer to a request of an earlier step (one that failed with requests in flight).
                if (reply.type != SFTP_VERSION && static_cast<int32_t>(st.first_id - reply.id) > 0) continue;
                return true;
            case SftpTake::too_big: *failed = true; return false;
            case SftpTake::incomplete: return false;
        }
        return false;
    }
}

SftpAwait sftp_take_packets(AsyncSocket* s, bool (*take)(AsyncSocket*, SftpReply&)) {
    const int flags = s->step_flags;
    if (flags & SOCK_FLAG_BROKEN) {
        dropped(s);
        return SftpAwait::failed;
    }
    if (!(flags & SOCK_FLAG_IO_DONE)) return SftpAwait::wait;
    SftpReply& reply = sftp_state(s).replies;
    bool failed = false;
    while (sftp_next_packet(s, reply, &failed))
        if (!take(s, reply)) return SftpAwait::failed;
    // Reaching this with no packet at all also counts as reply. Unlike sftp_await, no further I/O
    // is started here; that is left to the caller.
    return failed ? SftpAwait::failed : SftpAwait::reply;
}

SftpAwait sftp_await(AsyncSocket* s, SftpReply& reply) {
    const int flags = s->step_flags;
    if (flags & SOCK_FLAG_BROKEN) {
        dropped(s);
        return SftpAwait::failed;
    }
    if (!(flags & SOCK_FLAG_IO_DONE)) return SftpAwait::wait;
    bool failed = false;
    // Buffered packets come before the check for a close, so a reply that arrived together with
    // the close still reaches the step.
    if (sftp_next_packet(s, reply, &failed)) return SftpAwait::reply;
    if (failed || sftp_connection_lost(s)) return SftpAwait::failed;
    sock_start_io(s);
    return SftpAwait::wait;
}

}  // namespace engine
