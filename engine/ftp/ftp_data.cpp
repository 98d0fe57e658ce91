#include "engine/ftp/ftp_data.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "engine/net/async_socket.h"
#include "base/chained_buffer.h"
#include "base/file_hash.h"
#include "engine/ftp/ftp_commands.h"
#include "engine/ftp/ftp_control.h"
#include "engine/ftp/ftp_reply.h"
#include "engine/ftp/ftp_step_state.h"
#include "engine/net/host_cache.h"
#include "engine/net/plain_layer.h"
#include "engine/net/tls.h"
#include "engine/net/tls_layer.h"

namespace engine {

namespace {

// How long the answer to a data command is awaited once its data connection failed before the go-ahead: a
// refusal comes at once, while a server that holds the command until its passive port is connected never answers.
constexpr int REFUSAL_GRACE_MS = 5000;
constexpr int LISTEN_ATTEMPTS = 64;

// The join of a data transfer: the address step ("PASV", or listen and "PORT"), "REST", then the control side
// (the data command and its final reply) and the data side (connect or accept, then move the bytes) together.
enum class JoinEvent : int {
    AddressGiven = 10820,
    Listened = 10803,
    Ported = 10804,
    RestSent = 10892,
    CommandAnswered = 10809,
    DataConnected = 10830,
    FinalReply = 10812,
    DataMoved = 10833,
};

constexpr EventName<JoinEvent> JOIN_EVENTS[] = {
    {JoinEvent::AddressGiven, "passive address given"},
    {JoinEvent::Listened, "listening"},
    {JoinEvent::Ported, "PORT answered"},
    {JoinEvent::RestSent, "REST answered"},
    {JoinEvent::CommandAnswered, "data command answered"},
    {JoinEvent::DataConnected, "data connected"},
    {JoinEvent::FinalReply, "final reply"},
    {JoinEvent::DataMoved, "data moved"},
};
constexpr EventMachine<JoinEvent> JOIN_MACHINE{"FTP data transfer", JOIN_EVENTS};

const char* const DATA_DROPPED = "Network Error - Data connection to server was dropped";

void log_line(TransferClient* c, const std::string& text, int category) { client_log(c->session, 1, text, category); }

FtpState& state_of(AsyncSocket* s) { return ftp_state(ftp_session(s)); }

// The transfer a step of it belongs to: every step of a transfer is posted with its run as the owner.
FtpDataRun& run_of(AsyncSocket* s) { return *static_cast<FtpDataRun*>(s->owner); }

void close_and_finish(AsyncSocket* s, StepResult result) {
    sock_stop_events(s);
    sock_close(s);
    return sock_finish_step(s, result);
}

// Logs an error of the data side and keeps the first one as the data side's reason (data steps only; the join
// reads it once the step has ended).
void data_error(AsyncSocket* s, const std::string& text) {
    client_log(ftp_session(s), 1, text, LOG_ERROR);
    FtpDataRun& run = run_of(s);
    if (run.data_failure.empty()) run.data_failure = text;
}

void dropped(AsyncSocket* s) {
    data_error(s, DATA_DROPPED);
    return close_and_finish(s, StepResult::Failed);
}

// What ends a data step at once: an abort from the join, a time limit, a failed TLS layer.
bool data_step_failed(AsyncSocket* s, bool* log_drop) {
    *log_drop = false;
    if (run_of(s).data_abort.load()) return true;
    if (s->step_flags & SOCK_FLAG_BROKEN) {
        *log_drop = true;
        return true;
    }
    if (s->mode == SOCK_MODE_TLS && s->tls && s->tls->error) {
        if (!s->tls->error_text.empty()) data_error(s, "TLS Error - " + s->tls->error_text);
        *log_drop = true;
        return true;
    }
    return false;
}

// The exchange every control step here makes: on the step's first call sends `command` (without one, clears the
// receive buffer and only waits for the next reply) and enters `state`; on later calls polls the reply. READY once
// the reply is complete: it is logged and taken, *code holds its code and, with `last`, *last its last line.
// FAILED when the command could not be sent or the connection failed: the step has finished with 1. WAIT else.
// With `whole`, the whole reply text (all its lines) goes there too.
FtpReplyState exchange(AsyncSocket* s, FtpStepState state, const std::string* command, int* code,
                       std::string* last = nullptr, std::string* whole = nullptr) {
    if (s->step_flags & SOCK_FLAG_NEW_STEP) {
        ftp_step_enter(s, state);
        if (!command) {
            cbuf_clear(s->rx_buf);
            sock_start_io(s);
        } else if (!ftp_send_command(s, *command)) {
            sock_finish_step(s, StepResult::Failed);
            return FTP_REPLY_FAILED;
        }
        return FTP_REPLY_WAIT;
    }
    const FtpDataRun& run = run_of(s);
    if (run.control_abandoned.load()) {
        client_log(ftp_session(s), 1, run.control_abandon_text, LOG_ERROR);
        sock_stop_events(s);
        sock_close(s);
        sock_finish_step(s, StepResult::Failed);
        return FTP_REPLY_FAILED;
    }
    FtpReplyState st = ftp_reply_poll(s, code);
    if (st == FTP_REPLY_FAILED) sock_finish_step(s, StepResult::Failed);
    if (st != FTP_REPLY_READY) return st;
    if (whole) *whole = reply_text(s);
    std::string line = ftp_reply_take(s);
    if (last) *last = std::move(line);
    return st;
}

// A reply code from 1 to 299 finishes the step with 0, any other with 1.
void finish_by_code(AsyncSocket* s, int code) {
    return sock_finish_step(s, code >= 1 && code <= 299 ? StepResult::Ok : StepResult::Failed);
}

// A step whose reply decides alone.
void reply_step(AsyncSocket* s, FtpStepState state, const std::string* command) {
    int code = 0;
    if (exchange(s, state, command, &code) != FTP_REPLY_READY) return;
    return finish_by_code(s, code);
}

// A data command and its replies ("LIST", "RETR", "STOR"): a preliminary reply (1xx) finishes Ok and the
// final reply is awaited by ftp_step_data_reply; a final 2xx sets final_reply_seen. When the data side moves
// without the go-ahead (moves_without_go_ahead), nobody waits for the preliminary reply: the step goes on to the
// final reply itself and sets final_reply_seen when that is a 2xx. The size a "RETR" reply announces is kept for
// the length check of the download.
void data_command(AsyncSocket* s, const std::string& command) {
    int code = 0;
    FtpDataRun& run = run_of(s);
    if (ftp_step_state(s) == FtpStepState::DataFinalReply && !(s->step_flags & SOCK_FLAG_NEW_STEP)) {
        if (exchange(s, FtpStepState::DataFinalReply, nullptr, &code) != FTP_REPLY_READY) return;
        if (code >= 200 && code <= 299) run.final_reply_seen = true;
        return finish_by_code(s, code);
    }
    std::string whole;
    if (exchange(s, FtpStepState::DataCommandReply, &command, &code, nullptr, &whole) != FTP_REPLY_READY) return;
    if (code >= 200 && code <= 299) run.final_reply_seen = true;
    std::uint64_t announced = 0;
    if (run.kind == FTP_DATA_RETR && ftp_reply_announced_size(whole, &announced) == 0 &&
        announced <= static_cast<std::uint64_t>(INT64_MAX))
        run.announced_size = static_cast<std::int64_t>(announced);
    if (code >= 100 && code <= 199 && run.moves_without_go_ahead) {
        ftp_step_enter(s, FtpStepState::DataFinalReply);
        sock_start_io(s);
        return;
    }
    return finish_by_code(s, code);
}

// "RETR" and "STOR": the verb and the name the transfer moves.
void named_data_command(AsyncSocket* s, const char* verb) { return data_command(s, verb + run_of(s).argument); }

bool parse_byte(std::string_view text, int* out) {
    size_t a = text.find_first_not_of(' ');
    size_t b = text.find_last_not_of(' ');
    if (a == std::string_view::npos) return false;
    text = text.substr(a, b - a + 1);
    if (text.empty() || text.size() > 3) return false;
    int v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        v = v * 10 + (ch - '0');
    }
    if (v > 255) return false;
    *out = v;
    return true;
}

// Keeps the server's close of the data connection: it is reported once, possibly before the step that needs it.
void note_close(AsyncSocket* s, FtpDataRun& run) {
    if (!s->current.has(SOCK_EV_CLOSE) || run.data_peer_closed) return;
    run.data_peer_closed = true;
    run.data_close_error = s->current.error(SOCK_EV_CLOSE);
}

int thunk_join(int event, void* owner, StepResult result);

}  // namespace

// ---------------------------------------------------------------- pure rules

int ftp_parse_pasv(std::string_view reply, const std::string& control_peer, std::string* host, int* port) {
    std::string_view line = reply_last_line(reply);
    if (line.empty()) line = reply;
    size_t open = line.find('(');
    if (open == std::string_view::npos) return 1;
    size_t close = line.find(')', open + 1);
    if (close == std::string_view::npos) return 1;
    std::string_view inner = line.substr(open + 1, close - open - 1);
    int v[6];
    for (int i = 0; i < 6; ++i) {
        size_t comma = inner.find(',');
        if ((i < 5) != (comma != std::string_view::npos)) return 1;
        if (!parse_byte(inner.substr(0, comma), &v[i])) return 1;
        inner = comma == std::string_view::npos ? std::string_view() : inner.substr(comma + 1);
    }
    if (control_peer.empty()) return 1;
    // Only the port is taken: a data connection goes to the server the control connection reached.
    *host = control_peer;
    *port = v[4] * 256 + v[5];
    return *port == 0 ? 1 : 0;
}

std::string ftp_port_command(const std::string& local_address, int port) {
    std::string a = local_address;
    for (char& ch : a)
        if (ch == '.') ch = ',';
    return "PORT " + a + "," + std::to_string((port >> 8) & 0xFF) + "," + std::to_string(port & 0xFF);
}

int ftp_is_ascii_transfer(const ClientSession& session) { return session.transfer_mode == TransferMode::Ascii ? 1 : 0; }

// ---------------------------------------------------------------- control-side steps

void ftp_step_pasv(AsyncSocket* s) {
    static const std::string command = "PASV";
    int code = 0;
    std::string last;
    if (exchange(s, FtpStepState::PasvReply, &command, &code, &last) != FTP_REPLY_READY) return;
    if (code < 1 || code > 299) {
        client_log(ftp_session(s), 1, "ERROR: Passive mode failed: the server refused PASV", LOG_ERROR);
        return sock_finish_step(s, StepResult::Failed);
    }
    FtpState& fs = state_of(s);
    if (ftp_parse_pasv(last, sock_peer_address_text(s), &fs.passive_host, &fs.passive_port) != 0) {
        client_log(ftp_session(s), 1,
                   "ERROR: Passive mode failed: the server's reply to PASV names no address and port that can be used",
                   LOG_ERROR);
        return sock_finish_step(s, StepResult::Failed);
    }
    return sock_finish_step(s, StepResult::Ok);
}

void ftp_step_port(AsyncSocket* s) {
    std::string command = ftp_port_command(sock_local_address_text(s), state_of(s).active_port);
    return reply_step(s, FtpStepState::PortReply, &command);
}

void ftp_step_list_command(AsyncSocket* s) { return data_command(s, ftp_session(s).name_list ? "NLST" : "LIST"); }
void ftp_step_retr(AsyncSocket* s) { return named_data_command(s, "RETR "); }
void ftp_step_stor(AsyncSocket* s) { return named_data_command(s, "STOR "); }
void ftp_step_data_reply(AsyncSocket* s) { return reply_step(s, FtpStepState::DataFinalReply, nullptr); }

// ---------------------------------------------------------------- data-side steps

void ftp_step_listen(AsyncSocket* s) {
    FtpState& fs = state_of(s);
    for (int attempt = 0; attempt < LISTEN_ATTEMPTS; ++attempt) {
        if (sock_create(s) < 0) continue;
        s->address_text = fs.control_local_address;  // the address the server reached us on
        s->port = 0;
        if (sock_bind(s) != 0 || sock_listen(s, 1) != 0) continue;
        fs.active_port = sock_local_port(s);
        if (fs.active_port != 0) return sock_finish_step(s, StepResult::Ok);
    }
    client_log(ftp_session(s), 1, "Network Error - Cannot listen for a data connection", LOG_ERROR);
    sock_close(s);
    return sock_finish_step(s, StepResult::Failed);
}

void ftp_step_await_accept(AsyncSocket* s) {
    FtpState& fs = state_of(s);
    if (s->step_flags & SOCK_FLAG_NEW_STEP) {
        ftp_step_enter(s, FtpStepState::AcceptWait);
        sock_select_events(s, SOCK_EV_ACCEPT);
    }
    bool log_drop = false;
    if (data_step_failed(s, &log_drop)) {
        if (log_drop)
            data_error(s, "Network Error - The server did not open the data connection");
        return close_and_finish(s, StepResult::Failed);
    }
    if (!s->current.has(SOCK_EV_ACCEPT)) return;
    for (;;) {
        sockaddr_in peer{};
        int fd = sock_accept(s, &peer);
        if (fd < 0) return;  // nothing (more) pending: wait for the next connection
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        if (fs.server_address.empty() || fs.server_address != text) {
            // Only the server may connect: anyone else could take a download or put in an upload.
            client_log(ftp_session(s), 1,
                       std::string("Data connection from ") + text + " refused: it is not the server's address",
                       LOG_WARNING);
            ::close(fd);
            continue;
        }
        sock_adopt(s, peer, fd);
        sock_select_events(s, SOCK_EV_READ | SOCK_EV_CLOSE);
        return sock_finish_step(s, StepResult::Ok);
    }
}

namespace {

// The connect of ftp_step_pasv_connect: 0 while it waits, 1 once connected (reading selected), -1 when it failed
// (the step has finished with 1).
int pasv_connect(AsyncSocket* s) {
    if (s->step_flags & SOCK_FLAG_NEW_STEP) {
        ftp_step_enter(s, FtpStepState::ConnectWait);
        if (sock_resolve(s) != 0 || sock_create(s) < 0 || sock_connect(s) != 0) {
            data_error(s, "Network Error - Cannot open the data connection to " + s->address_text + ":" +
                              std::to_string(s->port));
            close_and_finish(s, StepResult::Failed);
            return -1;
        }
        sock_select_events(s, SOCK_EV_WRITE | SOCK_EV_CONNECT | SOCK_EV_CLOSE);
        return 0;
    }
    bool log_drop = false;
    const NetEvents& ev = s->current;
    bool failed = data_step_failed(s, &log_drop) || ev.has(SOCK_EV_CLOSE) ||
                  (ev.has(SOCK_EV_CONNECT) && ev.error(SOCK_EV_CONNECT) != 0) ||
                  (ev.has(SOCK_EV_WRITE) && ev.error(SOCK_EV_WRITE) != 0);
    if (failed) {
        // A connection reset before its connect was seen had opened: the other end dropped it (a refused connect
        // is ECONNREFUSED).
        const bool reset = ev.has(SOCK_EV_CONNECT) && ev.error(SOCK_EV_CONNECT) == ECONNRESET;
        if (!run_of(s).data_abort.load())
            data_error(s, reset ? std::string(DATA_DROPPED)
                                : "Network Error - Cannot open the data connection to " + s->address_text + ":" +
                                      std::to_string(s->port));
        close_and_finish(s, StepResult::Failed);
        return -1;
    }
    if (!ev.has(SOCK_EV_WRITE) && !ev.has(SOCK_EV_CONNECT)) return 0;
    sock_select_events(s, SOCK_EV_READ | SOCK_EV_CLOSE);
    return 1;
}

void receive(AsyncSocket* s, bool first);

}  // namespace

void ftp_step_pasv_connect(AsyncSocket* s) {
    if (pasv_connect(s) == 1) sock_finish_step(s, StepResult::Ok);
}

void ftp_step_pasv_connect_receive(AsyncSocket* s) {
    const FtpStepState state = ftp_step_state(s);
    const bool receiving = state == FtpStepState::Receiving || state == FtpStepState::ReceiveClosing;
    if (receiving && !(s->step_flags & SOCK_FLAG_NEW_STEP)) return receive(s, false);
    if (pasv_connect(s) == 1) receive(s, true);
}

// Receives to the end of the stream. Bytes go through the socket's receive callback into the attached file or the
// receive buffer. Only the end of the stream ends it well: a reset, a time limit, a failed write or a TLS stream
// without its close notification fail it.
void ftp_step_data_receive(AsyncSocket* s) { return receive(s, (s->step_flags & SOCK_FLAG_NEW_STEP) != 0); }

namespace {

// The receiving of ftp_step_data_receive; `first` on the call that starts it.
void receive(AsyncSocket* s, bool first) {
    FtpDataRun& run = run_of(s);
    note_close(s, run);
    if (first) {
        ftp_step_enter(s, FtpStepState::Receiving);
        // A plain stream that ended before the step began (an empty listing or file) is complete.
        if (run.data_peer_closed && s->mode != SOCK_MODE_TLS)
            return run.data_close_error ? dropped(s) : close_and_finish(s, StepResult::Ok);
        if (s->mode == SOCK_MODE_TLS) {
            if (tls_handshake(s) != 0) return dropped(s);
            sock_start_send(s);
        } else {
            sock_start_io(s);
        }
        return;
    }
    bool log_drop = false;
    if (data_step_failed(s, &log_drop)) return log_drop ? dropped(s) : close_and_finish(s, StepResult::Failed);
    if (!(s->step_flags & SOCK_FLAG_IO_DONE)) return;
    if (s->rx_file && s->rx_file->last_error != 0) {
        data_error(s, "ERROR: Could not write local file " + s->rx_file->path + ": " + file_error_text(*s->rx_file));
        return close_and_finish(s, StepResult::Failed);
    }
    if (!s->rx_file && s->rx_buf.refused) {
        // A part of the listing could not be kept: the rest must not pass for the whole listing.
        data_error(s, "ERROR: The listing is larger than " + std::to_string(s->rx_buf.cap) +
                          " bytes, the most that is taken; the listing failed");
        return close_and_finish(s, StepResult::Failed);
    }
    if (ftp_step_state(s) == FtpStepState::ReceiveClosing) return close_and_finish(s, StepResult::Ok);
    if (run.data_peer_closed) return run.data_close_error ? dropped(s) : close_and_finish(s, StepResult::Ok);
    if (s->mode == SOCK_MODE_TLS && s->tls && tls_peer_closed(s) == 1) {
        // The server's close notification: answer it, then close.
        tls_shutdown(s);
        ftp_step_enter(s, FtpStepState::ReceiveClosing);
        sock_start_send(s);
        return;
    }
    sock_start_io(s);
}

}  // namespace

// Sends the attached file (or the send buffer), then the TLS close notification, then half-closes the connection
// and reads until the server closes its side, so that nothing in flight is cut off by a reset.
void ftp_step_data_send(AsyncSocket* s) {
    FtpDataRun& run = run_of(s);
    note_close(s, run);
    if (s->step_flags & SOCK_FLAG_NEW_STEP) {
        ftp_step_enter(s, FtpStepState::Sending);
        if (s->mode == SOCK_MODE_TLS && tls_handshake(s) != 0) return dropped(s);
        sock_start_send(s);
        return;
    }
    bool tls = s->mode == SOCK_MODE_TLS && s->tls;
    // Everything was handed to the connection: the server may close as soon as it has it all, and its final
    // reply tells whether it did.
    bool all_sent = s->tx_buf.total == 0 && (!s->tx_file || file_bytes_left(*s->tx_file) == 0) &&
                    (!tls || (s->tls->close_sent && tls_output_idle(s->tls.get()) == 1));
    if (run.data_peer_closed && (all_sent || ftp_step_state(s) == FtpStepState::SendDraining) && !run.data_abort.load())
        return close_and_finish(s, StepResult::Ok);
    bool log_drop = false;
    if (data_step_failed(s, &log_drop)) return log_drop ? dropped(s) : close_and_finish(s, StepResult::Failed);
    if (run.data_peer_closed) return dropped(s);
    if (!(s->step_flags & SOCK_FLAG_IO_DONE)) return;
    if (ftp_step_state(s) == FtpStepState::SendDraining) {
        sock_start_io(s);
        return;
    }
    if (s->tx_file && s->tx_file->last_error != 0) {
        data_error(s, "ERROR: Could not read local file " + s->tx_file->path);
        return close_and_finish(s, StepResult::Failed);
    }
    bool more = s->tx_buf.total > 0 || (s->tx_file && file_bytes_left(*s->tx_file) > 0) ||
                (tls && tls_output_idle(s->tls.get()) != 1);
    if (more) {
        sock_start_io(s);
        return;
    }
    // Nothing (more) to send before the handshake has ended, as for an empty file: a close notification now
    // would end the handshake and the server would refuse the upload. Finish the handshake first.
    if (tls && !tls_handshake_done(s->tls.get())) {
        if (tls_handshake(s) != 0) return dropped(s);
        sock_start_io(s);
        return;
    }
    if (tls && !s->tls->close_sent) {
        tls_shutdown(s);
        sock_start_send(s);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(s->flag_lock);
        if (s->fd >= 0) ::shutdown(s->fd, SHUT_WR);
    }
    ftp_step_enter(s, FtpStepState::SendDraining);
    sock_stream_reset(s->rx_buf, s->rx_file);
    sock_start_io(s);
}

// ---------------------------------------------------------------- the data run and the join

StepResult ftp_prepare_data_tls(TransferClient* c) {
    ClientSession& cs = c->session;
    sock_detach_security(c->data);
    if (cs.protocol_id == PROTO_FTP || ftp_state(cs).clear_data) return StepResult::Ok;
    sock_stream_reset(c->data->rx_buf, c->data->rx_file);
    sock_stream_reset(c->data->tx_buf, c->data->tx_file);
    if (sock_attach_tls(c->data, cs.tls_context.get(), 1) != 0) {
        client_log(cs, 1, "TLS Error - " + c->data->tls->error_text, LOG_ERROR);
        return StepResult::FailedLogged;
    }
    tls_reuse_session(c->control, c->data);
    return StepResult::Ok;
}

namespace {

// Posts a step of the run on the control or the data socket, with the run as its owner.
int post_control(FtpDataRun& run, SockStepFn step, JoinEvent event) {
    TransferClient* c = run.client;
    return sock_post_step(c->control, step, thunk_join, static_cast<int>(event), c->wake, c->wake_user, &run);
}

int post_data(FtpDataRun& run, SockStepFn step, JoinEvent event) {
    TransferClient* c = run.client;
    return sock_post_step(c->data, step, thunk_join, static_cast<int>(event), c->wake, c->wake_user, &run);
}

// Hands the caller the result of the half in hand.
void answer(FtpDataRun& run, StepResult result) {
    const ClientContinuation done = std::move(run.done);
    run.done = ClientContinuation();
    if (done) done(run.client, result);
}

// Ends the run: both sides have ended. A control connection given up for a failed data side is closed for good:
// the server's late replies must not be read as answers to later commands. The run is dropped once its caller
// has its answer (which may already start the next transfer).
void join_end(FtpDataRun& run) {
    TransferClient* c = run.client;
    if (run.control_wait_limit_saved >= 0) {
        c->control->wait_limit_ms = run.control_wait_limit_saved;
        run.control_wait_limit_saved = -1;
    }
    if (run.control_abandoned.load()) {
        sock_stop_events(c->control);
        sock_close(c->control);
    }
    if (run.announced_to) *run.announced_to = run.announced_size;
    std::unique_ptr<FtpDataRun> ended = std::move(ftp_state(c->session).data_run);
    answer(run,
           run.control_phase == FTP_SIDE_DONE && run.data_phase == FTP_SIDE_DONE ? StepResult::Ok : StepResult::Failed);
}

// Ends the join with a failure of both sides.
void join_fail(FtpDataRun& run) {
    run.control_phase = run.data_phase = FTP_SIDE_FAILED;
    join_end(run);
}

void start_both(FtpDataRun& run);

// The address and the resume point are settled: the caller opens its local side, then the data moves. A local
// side that cannot be opened ends the transfer: the data connection set up for it is closed unused.
void address_ready(FtpDataRun& run) {
    if (run.open && run.open(run.rest_refused ? StepResult::ResumeRefused : StepResult::Ok) != 0) {
        sock_stop_events(run.client->data);
        sock_close(run.client->data);
        join_fail(run);
        return;
    }
    start_both(run);
}

bool side_running(int phase) { return phase == FTP_SIDE_RUNNING || phase == FTP_SIDE_FINAL; }

// Ends a step in flight on `socket` at once: its receive or send otherwise holds the step until the peer moves
// data or the wait limit passes. The step runs, sees why and closes the connection on its own thread.
void shut_down_in_flight(AsyncSocket* socket) {
    std::lock_guard<std::mutex> guard(socket->flag_lock);
    if (socket->fd >= 0) ::shutdown(socket->fd, SHUT_RDWR);
}

// Decides what follows once one side reported.
void join_settle(FtpDataRun& run) {
    TransferClient* c = run.client;
    if (run.control_phase == FTP_SIDE_FAILED && run.data_awaiting_go_ahead) {
        // Connected, and no step runs on it: nothing was sent, and nothing will be.
        run.data_awaiting_go_ahead = false;
        sock_stop_events(c->data);
        sock_close(c->data);
        run.data_phase = FTP_SIDE_FAILED;
    }
    if (run.control_phase == FTP_SIDE_FAILED && side_running(run.data_phase) && !run.abort_raised) {
        run.abort_raised = true;
        run.data_abort = true;
        sock_raise_flags(c->data, SOCK_FLAG_ABORT);
        shut_down_in_flight(c->data);
    }
    // Before the server's go-ahead its answer to the data command is still to come, whatever happened to the
    // data connection (a server that refused the command may close the passive port before the client has read
    // the refusal): it is awaited as any reply, so that a refused file fails alone and the connection goes on.
    if (run.data_phase == FTP_SIDE_FAILED && run.control_phase == FTP_SIDE_FINAL && !run.control_abandoned.load()) {
        // After the go-ahead the final reply may never come (a server waiting for a data connection that failed):
        // the transfer fails now, and the control connection is closed, as after any failure on it.
        run.control_abandon_text = (run.data_failure.empty() ? std::string(DATA_DROPPED) : run.data_failure) +
                                   "; the transfer failed and the connection to the server is closed";
        run.control_abandoned = true;
        shut_down_in_flight(c->control);
    }
    // Before the go-ahead the answer is awaited only for the refusal grace (a command step that awaits the final
    // reply too may already have taken the go-ahead: the same holds for it). No answer in that time fails the
    // control side by its wait limit, and the connection is closed as after any failure on it.
    if (run.data_phase == FTP_SIDE_FAILED && run.control_phase == FTP_SIDE_RUNNING && !run.control_abandoned.load() &&
        run.control_wait_limit_saved < 0) {
        run.control_wait_limit_saved = c->control->wait_limit_ms.load();
        if (run.control_wait_limit_saved <= 0 || run.control_wait_limit_saved > REFUSAL_GRACE_MS)
            c->control->wait_limit_ms = REFUSAL_GRACE_MS;
    }
    if (!side_running(run.control_phase) && !side_running(run.data_phase)) join_end(run);
}

void post_or_fail_control(FtpDataRun& run, SockStepFn step, JoinEvent event) {
    if (post_control(run, step, event) != 0) run.control_phase = FTP_SIDE_FAILED;
}

void post_or_fail_data(FtpDataRun& run, SockStepFn step, JoinEvent event) {
    if (post_data(run, step, event) != 0) run.data_phase = FTP_SIDE_FAILED;
}

// The control side's first step: the data command ("RETR" and "STOR" name the run's argument).
void post_command(FtpDataRun& run) {
    const SockStepFn step = run.kind == FTP_DATA_LIST   ? ftp_step_list_command
                            : run.kind == FTP_DATA_RETR ? ftp_step_retr
                                                        : ftp_step_stor;
    post_or_fail_control(run, step, JoinEvent::CommandAnswered);
}

// Nothing is sent on a data connection, and no TLS handshake started, before the server accepted the data
// command: a server may drop a data connection that carries bytes before that. A plain download or listing reads
// at once, since a server may send before its reply arrives here.
bool moves_without_go_ahead(const FtpDataRun& run) {
    return run.kind != FTP_DATA_STOR && run.client->data->mode != SOCK_MODE_TLS;
}

// The data side's second step on its open connection: receive or send.
void start_moving(FtpDataRun& run) {
    post_or_fail_data(run, run.kind == FTP_DATA_STOR ? ftp_step_data_send : ftp_step_data_receive,
                      JoinEvent::DataMoved);
}

// Both sides start together: the data command on the control socket, the connection on the data socket.
void start_both(FtpDataRun& run) {
    TransferClient* c = run.client;
    const FtpState& fs = ftp_state(c->session);
    run.control_phase = FTP_SIDE_RUNNING;
    run.data_phase = FTP_SIDE_RUNNING;
    run.data_awaiting_go_ahead = false;
    run.go_ahead = false;
    run.final_reply_seen = false;
    run.moves_without_go_ahead = moves_without_go_ahead(run);
    if (c->session.passive) {
        sock_set_host(c->data, fs.passive_host);
        c->data->port = fs.passive_port;
        // A data side that need not wait for the go-ahead connects and moves its bytes in one step.
        if (run.moves_without_go_ahead)
            post_or_fail_data(run, ftp_step_pasv_connect_receive, JoinEvent::DataMoved);
        else
            post_or_fail_data(run, ftp_step_pasv_connect, JoinEvent::DataConnected);
    } else {
        post_or_fail_data(run, ftp_step_await_accept, JoinEvent::DataConnected);
    }
    post_command(run);
    join_settle(run);
}

int join(int event, FtpDataRun& run, StepResult r) {
    TransferClient* c = run.client;
    client_trace(c, JOIN_MACHINE, event, r);
    switch (static_cast<JoinEvent>(event)) {
        case JoinEvent::AddressGiven:  // PASV
        case JoinEvent::Ported:
            if (r != StepResult::Ok) {
                if (static_cast<JoinEvent>(event) == JoinEvent::Ported) {
                    sock_stop_events(c->data);
                    sock_close(c->data);
                }
                join_fail(run);
                return 0;
            }
            if (run.rest) {
                // "REST" is a request of its own (ftp_commands.h): its offset goes in the client's call record.
                client_frame(c).call = std::make_shared<ClientCall>(RequestCall{std::to_string(*run.rest), {}});
                if (post_control(run, ftp_step_rest, JoinEvent::RestSent) != 0) join_fail(run);
                return 0;
            }
            address_ready(run);
            return 0;
        case JoinEvent::Listened:
            if (r != StepResult::Ok || post_control(run, ftp_step_port, JoinEvent::Ported) != 0) join_fail(run);
            return 0;
        case JoinEvent::RestSent:
            if (r != StepResult::Ok && !sock_is_open(c->control)) {  // the connection failed: nothing was refused
                join_fail(run);
                return 0;
            }
            run.rest.reset();
            if (r != StepResult::Ok) {
                ftp_state(c->session).rest_supported = false;
                log_line(c, "The remote host does not support file resuming. Overwriting file", LOG_WARNING);
                run.rest_refused = true;
                // A server may drop the data connection it offered once a command fails, or want it set up
                // again: ask for it anew before the whole file goes. In active mode on a new port, since a
                // server may already have connected to the old one (and connects again on the next "PORT").
                if (c->session.passive) {
                    if (post_control(run, ftp_step_pasv, JoinEvent::AddressGiven) != 0) join_fail(run);
                    return 0;
                }
                sock_stop_events(c->data);
                sock_close(c->data);
                if (post_data(run, ftp_step_listen, JoinEvent::Listened) != 0) join_fail(run);
                return 0;
            }
            address_ready(run);
            return 0;
        case JoinEvent::CommandAnswered:
            if (r != StepResult::Ok) {
                run.control_phase = FTP_SIDE_FAILED;
            } else {
                run.control_phase = run.final_reply_seen ? FTP_SIDE_DONE : FTP_SIDE_FINAL;
                if (!run.final_reply_seen) post_or_fail_control(run, ftp_step_data_reply, JoinEvent::FinalReply);
                // The server's go-ahead: a data connection that waited for it starts moving.
                run.go_ahead = true;
                if (run.data_awaiting_go_ahead) {
                    run.data_awaiting_go_ahead = false;
                    start_moving(run);
                }
            }
            join_settle(run);
            return 0;
        case JoinEvent::FinalReply:
            run.control_phase = r == StepResult::Ok ? FTP_SIDE_DONE : FTP_SIDE_FAILED;
            join_settle(run);
            return 0;
        case JoinEvent::DataConnected:
            if (r != StepResult::Ok || run.data_abort.load()) {
                // Connected just before the abort: no step follows that would close the connection.
                sock_stop_events(c->data);
                sock_close(c->data);
                run.data_phase = FTP_SIDE_FAILED;
            } else if (run.go_ahead || moves_without_go_ahead(run)) {
                start_moving(run);
            } else {
                run.data_awaiting_go_ahead = true;
            }
            join_settle(run);
            return 0;
        case JoinEvent::DataMoved:
            run.data_phase = r == StepResult::Ok ? FTP_SIDE_DONE : FTP_SIDE_FAILED;
            join_settle(run);
            return 0;
    }
    // The running steps of both sides end on their own; their results no longer matter.
    client_log(c->session, 1, event_unexpected_text(JOIN_MACHINE.name, event), LOG_ERROR);
    join_fail(run);
    return 0;
}

int thunk_join(int event, void* owner, StepResult result) {
    return join(event, *static_cast<FtpDataRun*>(owner), result);
}

}  // namespace

void ftp_data_transfer(TransferClient* c, std::optional<std::uint64_t> resume, int kind, const std::string& argument,
                       FtpDataOpenFn open, ClientContinuation done, std::int64_t* announced_size) {
    FtpState& fs = ftp_state(c->session);
    fs.data_run = std::make_unique<FtpDataRun>();
    FtpDataRun& run = *fs.data_run;
    run.client = c;
    run.done = std::move(done);
    run.rest = resume;
    run.open = std::move(open);
    run.kind = kind;
    run.argument = argument;
    run.announced_to = announced_size;
    fs.server_address = sock_peer_address_text(c->control);
    // The control connection waits for the final reply as long as data keeps moving.
    if (c->data) c->data->progress_peer = c->control;
    if (c->session.passive) {
        if (post_control(run, ftp_step_pasv, JoinEvent::AddressGiven) != 0)
            join(static_cast<int>(JoinEvent::AddressGiven), run, StepResult::Failed);
    } else {
        if (post_data(run, ftp_step_listen, JoinEvent::Listened) != 0)
            join(static_cast<int>(JoinEvent::Listened), run, StepResult::Failed);
    }
}

}  // namespace engine
