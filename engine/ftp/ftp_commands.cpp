#include "engine/ftp/ftp_commands.h"

#include <string>
#include <string_view>

#include "base/time_text.h"
#include "engine/net/async_socket.h"
#include "engine/ftp/ftp_control.h"
#include "engine/ftp/ftp_reply.h"
#include "engine/ftp/ftp_state.h"
#include "engine/ftp/ftp_step_state.h"
#include "engine/net/tls.h"
#include "base/step_result.h"
#include "engine/client/transfer_client.h"

namespace engine {

namespace {

// What a command carries after its verb: nothing, the path of its call (PathCall), the argument of its request
// (RequestCall), or the old or new name of its rename (RenameCall).
enum class Arg { None, Path, Argument, From, To };

// One command of a step and how its reply decides.
struct Stage {
    const char* verb;
    Arg arg;
    int ok_max;          // codes 1..ok_max succeed (and go on to the next stage, if any)
    bool refusable;      // a code of 300 or more gives Refused instead of Failed
    bool answer;         // the reply word becomes the request's answer (none: result 1)
    bool folder;         // the reply's quoted path becomes the current remote folder (none: result 1)
    FtpStepState reply;  // the state in which the reply to this command is awaited
    char type = 0;       // the transfer type the command sets ('A', 'I'): skipped when already in force
};

struct Command {
    FtpStepState start;  // the state the step starts in, before its first command is sent
    int count;
    Stage stages[2];
};

using S = FtpStepState;
const Command CWD = {S::CwdStart,
                     2,
                     {{"CWD", Arg::Path, 299, true, false, false, S::CwdReply},
                      {"PWD", Arg::None, 299, false, false, true, S::CwdPwdReply}}};
const Command PROBE = {S::ProbeStart, 1, {{"CWD", Arg::Path, 299, true, false, false, S::ProbeReply}}};
const Command MKD = {S::MkdStart, 1, {{"MKD", Arg::Path, 299, true, false, false, S::MkdReply}}};
const Command RMD = {S::RmdStart, 1, {{"RMD", Arg::Path, 299, false, false, false, S::RmdReply}}};
const Command DELE = {S::DeleStart, 1, {{"DELE", Arg::Path, 299, false, false, false, S::DeleReply}}};
const Command REST = {S::RestStart, 1, {{"REST", Arg::Argument, 399, false, false, false, S::RestReply}}};
const Command SIZE = {S::SizeStart, 1, {{"SIZE", Arg::Argument, 299, false, true, false, S::SizeReply}}};
const Command MDTM = {S::MdtmStart, 1, {{"MDTM", Arg::Argument, 299, false, true, false, S::MdtmReply}}};
const Command XCRC = {S::XcrcStart, 1, {{"XCRC", Arg::Argument, 299, true, true, false, S::XcrcReply}}};
const Command XMD5 = {S::Xmd5Start, 1, {{"XMD5", Arg::Argument, 299, true, true, false, S::Xmd5Reply}}};
const Command XSHA1 = {S::Xsha1Start, 1, {{"XSHA1", Arg::Argument, 299, true, true, false, S::Xsha1Reply}}};
const Command IMAGE_SIZE = {S::ImageSizeStart,
                            2,
                            {{"TYPE I", Arg::None, 299, false, false, false, S::ImageSizeTypeReply, 'I'},
                             {"SIZE", Arg::Argument, 299, false, true, false, S::ImageSizeSizeReply}}};
const Command TYPE_A = {
    S::TypeAsciiStart, 1, {{"TYPE A", Arg::None, 299, false, false, false, S::TypeAsciiReply, 'A'}}};
const Command TYPE_I = {
    S::TypeImageStart, 1, {{"TYPE I", Arg::None, 299, false, false, false, S::TypeImageReply, 'I'}}};
const Command CUSTOM = {S::CustomStart, 1, {{"", Arg::Argument, 399, false, false, false, S::CustomReply}}};
const Command RENAME = {S::RenameStart,
                        2,
                        {{"RNFR", Arg::From, 399, false, false, false, S::RenameFromReply},
                         {"RNTO", Arg::To, 299, false, false, false, S::RenameToReply}}};

// The record of the call this step runs for, when it is of that kind.
template <class Call>
Call* call_of(AsyncSocket* s) {
    return client_call<Call>(ftp_session(s).client);
}

// What a stage sends after its verb; null when the step was handed nothing of the kind it needs.
const std::string* stage_argument(AsyncSocket* s, Arg arg) {
    switch (arg) {
        case Arg::None: return nullptr;
        case Arg::Path: {
            const PathCall* call = call_of<PathCall>(s);
            return call ? &call->path : nullptr;
        }
        case Arg::Argument: {
            const RequestCall* call = call_of<RequestCall>(s);
            return call ? &call->argument : nullptr;
        }
        case Arg::From:
        case Arg::To: {
            const RenameCall* call = call_of<RenameCall>(s);
            return call ? (arg == Arg::From ? &call->from : &call->to) : nullptr;
        }
    }
    return nullptr;
}

void send_stage(AsyncSocket* s, const Command& c, int i) {
    ClientSession& cs = ftp_session(s);
    const Stage& st = c.stages[i];
    std::string text = st.verb;
    const std::string* arg = stage_argument(s, st.arg);
    if (st.arg != Arg::None && !arg) return sock_finish_step(s, StepResult::Failed);
    if (arg) text = text.empty() ? *arg : text + " " + *arg;
    if (st.answer) {
        RequestCall* call = call_of<RequestCall>(s);
        if (!call) return sock_finish_step(s, StepResult::Failed);
        call->answer.clear();
    }
    // Until the server answers, the type in force is unknown; a custom command may change it.
    if (st.type || st.verb[0] == '\0') ftp_state(cs).type_in_force = 0;
    // Until the server answers with its folder, a folder change, a probe, a removal or rename (of the folder or
    // one above it) or a custom command leaves the connection's folder uncertain.
    const std::string_view verb = st.verb;
    if (verb == "CWD") ftp_state(cs).folder_certain_before = cs.remote_folder_certain;
    if (verb == "CWD" || verb == "RMD" || verb == "RNFR" || verb.empty()) cs.remote_folder_certain = false;
    if (!ftp_send_command(s, text)) return sock_finish_step(s, StepResult::Failed);
    ftp_step_enter(s, st.reply);
}

void run_command(AsyncSocket* s, const Command& c) {
    if (s->step_flags & SOCK_FLAG_NEW_STEP) {
        ftp_step_enter(s, c.start);
        // A "TYPE" the server already accepted on this connection costs no round trip.
        int first = 0;
        const char in_force = ftp_state(ftp_session(s)).type_in_force;
        while (first < c.count && c.stages[first].type != 0 && c.stages[first].type == in_force) ++first;
        if (first == c.count) return sock_finish_step(s, StepResult::Ok);
        return send_stage(s, c, first);
    }
    int code = 0;
    FtpReplyState state = ftp_reply_poll(s, &code);
    if (state == FTP_REPLY_FAILED) return sock_finish_step(s, StepResult::Failed);
    if (state == FTP_REPLY_WAIT) return;
    std::string last = ftp_reply_take(s);
    int i = 0;
    while (i < c.count && c.stages[i].reply != ftp_step_state(s)) ++i;
    if (i == c.count) return sock_finish_step(s, StepResult::Failed);
    const Stage& st = c.stages[i];
    ClientSession& cs = ftp_session(s);
    if (code == 0) return sock_finish_step(s, StepResult::Failed);
    // A refused folder change leaves the connection where it was.
    if (code >= 300 && std::string_view(st.verb) == "CWD")
        cs.remote_folder_certain = ftp_state(cs).folder_certain_before;
    if (code > st.ok_max)
        return sock_finish_step(s, st.refusable && code >= 300 ? StepResult::Refused : StepResult::Failed);
    if (st.type) ftp_state(cs).type_in_force = st.type;
    if (i + 1 < c.count) return send_stage(s, c, i + 1);
    if (st.answer) {
        std::string word;
        RequestCall* call = call_of<RequestCall>(s);
        if (!call || ftp_line_word(last, &word) != 0 || word.empty()) return sock_finish_step(s, StepResult::Failed);
        call->answer = word;
    }
    if (st.folder) {
        std::string folder;
        if (ftp_line_quoted(last, &folder) != 0) return sock_finish_step(s, StepResult::Failed);
        cs.current_remote_folder = folder;
        cs.remote_folder_certain = true;
    }
    return sock_finish_step(s, StepResult::Ok);
}

constexpr int MDTM_FALLBACK_LIMIT = 8;
constexpr int MFMT_SWITCH_AFTER = 4;

bool send_set_time(AsyncSocket* s, const char* verb, const std::string& path, FileTime t) {
    std::string time;
    ftp_filetime_to_mdtm(time, t);
    return ftp_send_command(s, std::string(verb) + " " + time + " " + path);
}

constexpr int TLS_CLOSE_ATTEMPTS = 6;

void close_and_finish(AsyncSocket* s) {
    sock_stop_events(s);
    sock_close(s);
    return sock_finish_step(s, StepResult::Ok);
}

}  // namespace

void ftp_step_cwd(AsyncSocket* socket) { return run_command(socket, CWD); }
void ftp_step_mkdir(AsyncSocket* socket) { return run_command(socket, MKD); }

void ftp_step_probe_folder(AsyncSocket* socket) { return run_command(socket, PROBE); }
void ftp_step_rmdir(AsyncSocket* socket) { return run_command(socket, RMD); }
void ftp_step_delete(AsyncSocket* socket) { return run_command(socket, DELE); }
void ftp_step_rest(AsyncSocket* socket) { return run_command(socket, REST); }
void ftp_step_size(AsyncSocket* socket) { return run_command(socket, SIZE); }
void ftp_step_mdtm(AsyncSocket* socket) { return run_command(socket, MDTM); }
void ftp_step_xcrc(AsyncSocket* socket) { return run_command(socket, XCRC); }
void ftp_step_xmd5(AsyncSocket* socket) { return run_command(socket, XMD5); }
void ftp_step_xsha1(AsyncSocket* socket) { return run_command(socket, XSHA1); }
void ftp_step_image_size(AsyncSocket* socket) { return run_command(socket, IMAGE_SIZE); }
void ftp_step_type_ascii(AsyncSocket* socket) { return run_command(socket, TYPE_A); }
void ftp_step_type_image(AsyncSocket* socket) { return run_command(socket, TYPE_I); }
void ftp_step_custom(AsyncSocket* socket) { return run_command(socket, CUSTOM); }
void ftp_step_rename(AsyncSocket* socket) { return run_command(socket, RENAME); }

bool ftp_set_time_send(AsyncSocket* s, const std::string& path, FileTime time) {
    return send_set_time(s, ftp_state(ftp_session(s)).use_mfmt ? "MFMT" : "MDTM", path, time);
}

int ftp_set_time_reply(AsyncSocket* s, int code, bool retried, const std::string& path, FileTime time) {
    FtpState& fs = ftp_state(ftp_session(s));
    if (code == 0) return 1;
    if (code <= 299) {
        if (retried && ++fs.mfmt_success_count > MFMT_SWITCH_AFTER) fs.use_mfmt = true;
        return 0;
    }
    if (!retried && code >= 500 && code <= 598 && fs.mdtm_fallback_count < MDTM_FALLBACK_LIMIT) {
        ++fs.mdtm_fallback_count;
        return send_set_time(s, "MFMT", path, time) ? -1 : 1;
    }
    return 1;
}

void ftp_step_set_mtime(AsyncSocket* s) {
    const SetTimeCall* call = call_of<SetTimeCall>(s);
    if (!call) return sock_finish_step(s, StepResult::Failed);
    if (s->step_flags & SOCK_FLAG_NEW_STEP) {
        ftp_step_enter(s, FtpStepState::SetTimeSend);
        if (!ftp_set_time_send(s, call->path, call->time)) return sock_finish_step(s, StepResult::Failed);
        ftp_step_enter(s, FtpStepState::SetTimeReply);
        return;
    }
    int code = 0;
    FtpReplyState state = ftp_reply_poll(s, &code);
    if (state == FTP_REPLY_FAILED) return sock_finish_step(s, StepResult::Failed);
    if (state == FTP_REPLY_WAIT) return;
    ftp_reply_take(s);
    const int r =
        ftp_set_time_reply(s, code, ftp_step_state(s) == FtpStepState::SetTimeRetryReply, call->path, call->time);
    if (r >= 0) return sock_finish_step(s, r == 0 ? StepResult::Ok : StepResult::Failed);
    ftp_step_enter(s, FtpStepState::SetTimeRetryReply);
}

// Sends QUIT and finishes Ok whatever happens next: the lines that arrive are logged, a TLS connection
// sends its close notification, and the connection is closed.
void ftp_step_quit(AsyncSocket* s) {
    if (s->step_flags & SOCK_FLAG_NEW_STEP) {
        ftp_step_enter(s, FtpStepState::QuitSend);
        if (s->fd < 0 || !ftp_send_command(s, "QUIT")) return close_and_finish(s);
        ftp_step_enter(s, FtpStepState::QuitReply);
        return;
    }
    int flags = s->step_flags;
    bool ended = s->current.has(SOCK_EV_CLOSE) || (flags & SOCK_FLAG_BROKEN) ||
                 (s->mode == SOCK_MODE_TLS && s->tls && s->tls->error);
    if (ftp_step_state(s) == FtpStepState::QuitReply) {
        if (!(flags & SOCK_FLAG_IO_DONE) && !ended) return;
        int code = 0;
        bool complete = reply_scan(reply_text(s), &code) == 1;
        if (!complete && !ended) {
            sock_start_io(s);
            return;
        }
        if (s->rx_buf.total > 0) ftp_reply_take(s);
        if (!ended && s->mode == SOCK_MODE_TLS && s->tls && !s->tls->close_sent &&
            s->tls->close_attempts < TLS_CLOSE_ATTEMPTS) {
            tls_shutdown(s);
            ftp_step_enter(s, FtpStepState::QuitClosing);
            sock_start_send(s);
            return;
        }
        return close_and_finish(s);
    }
    if (ftp_step_state(s) == FtpStepState::QuitClosing && ((flags & SOCK_FLAG_IO_DONE) || ended))
        return close_and_finish(s);
}

void ftp_log(TransferClient* c, const std::string& text, int category) { client_log(c->session, 1, text, category); }

void ftp_post_type(TransferClient* c, bool ascii, ClientContinuation continuation) {
    if (ftp_state(c->session).type_in_force == (ascii ? 'A' : 'I')) {
        continuation(c, StepResult::Ok);
        return;
    }
    if (client_post_step(c, ascii ? ftp_step_type_ascii : ftp_step_type_image, std::move(continuation)) != 0)
        client_deliver(c, StepResult::Failed);
}

SockStepFn ftp_hash_step(int kind) {
    return kind == HASH_CRC32 ? ftp_step_xcrc : kind == HASH_MD5 ? ftp_step_xmd5 : ftp_step_xsha1;
}

}  // namespace engine
