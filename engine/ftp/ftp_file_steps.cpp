// The steps of one file over FTP and FTPS (TransferSteps), each taking the file in hand (file_job.h), named
// inside its folder (entered by the driver). In the order they go on the wire:
// - attributes: one step on the control connection - a download's "MDTM", then "TYPE I" and "SIZE" when the
//   rules compare sizes or a partial file may be resumed; an upload's "TYPE I" and "SIZE", or "MDTM" (none where
//   the driver knows the file is absent, or in a synchronisation run); then the "TYPE" of the transfer;
// - keep_old: "RNFR" and "RNTO" of an upload's old remote file, which the rules keep;
// - move, one data transfer (ftp_data_transfer): "PASV" or "PORT", and "REST" when resuming (a refused "REST"
//   makes the resume an overwrite); then the local file opened (xfer_file_open_data) and taken over by the data
//   connection; then "RETR" into the target's partial file beside it (download_target.h), or "STOR" from the
//   local file, with the data connection, to the final reply;
// - release: the data connection gives the local file back; a binary download is checked against the size the
//   server said;
// - stamp: after an upload's data, one step on the control connection - "SIZE" to check the server's size of the
//   file (binary), then "MDTM" or "MFMT" with the local file's time.
// The move runs the data connection's driver (ftp_data.h) with the per-file machine's own continuation.
//
// In a synchronisation run an upload is stored under a temporary name beside its target (set by attributes),
// which the per-file machine renames over the target only when it arrived whole (and matched), so that a dropped
// connection leaves the old file or the new one, never a cut-short one.
#include <sys/stat.h>

#include "base/number_text.h"
#include "base/time_text.h"
#include "engine/client/download_target.h"
#include "engine/client/file_machine.h"
#include "engine/client/local_folders.h"
#include "engine/client/transfer_streams.h"
#include "engine/client/transfer_utils.h"
#include "engine/ftp/ftp_commands.h"
#include "engine/ftp/ftp_control.h"
#include "engine/ftp/ftp_data.h"
#include "engine/ftp/ftp_reply.h"
#include "engine/ftp/ftp_step_state.h"
#include "engine/ftp/ftp_transfer.h"
#include "engine/net/async_socket.h"
#include "platform/replace_file.h"

namespace engine {

namespace {

using S = FtpStepState;

// What a file's attribute step asks, decided before it is posted.
struct Queries {
    bool time = false;  // "MDTM"
    bool size = false;  // "TYPE I" (unless in force), then "SIZE"
};

void warn(AsyncSocket* s, const char* text) { client_log(ftp_session(s), 1, text, LOG_WARNING); }

// The file in hand, from the record of the step's call; null when the step was handed none.
FileJob* job_of(AsyncSocket* s) {
    const FileCall* call = client_call<FileCall>(ftp_session(s).client);
    return call && call->job ? call->job.get() : nullptr;
}

const Queries& queries_of(AsyncSocket* s) {
    return *static_cast<const Queries*>(client_call<FileCall>(ftp_session(s).client)->io.get());
}

// Sends `command` and awaits its reply in `reply`; false when it could not be sent.
bool send(AsyncSocket* s, const std::string& command, S reply) {
    if (!ftp_send_command(s, command)) return false;
    ftp_step_enter(s, reply);
    return true;
}

// Sends "TYPE A" or "TYPE I", which sets the transfer type once the server accepts it (nothing is in force until
// it answers); true when it is already in force (nothing is sent), or it was sent.
bool send_type(AsyncSocket* s, char type, S reply, bool* sent) {
    FtpState& fs = ftp_state(ftp_session(s));
    *sent = fs.type_in_force != type;
    if (!*sent) return true;
    fs.type_in_force = 0;
    return send(s, std::string("TYPE ") + type, reply);
}

// The reply to the command just sent: its code (0 when unreadable) and its last line; false while it is not
// whole yet, and `failed` when the connection failed (the code is then 0).
bool take_reply(AsyncSocket* s, int* code, std::string* last) {
    const FtpReplyState state = ftp_reply_poll(s, code);
    if (state == FTP_REPLY_WAIT) return false;
    if (state == FTP_REPLY_FAILED) {
        *code = 0;
        return true;
    }
    *last = ftp_reply_take(s);
    return true;
}

// The word a good reply answers with, else empty.
std::string answer_of(int code, const std::string& last) {
    std::string word;
    if (code < 1 || code > 299 || ftp_line_word(last, &word) != 0) word.clear();
    return word;
}

// ---- the attributes

// Goes on with the first query after `done` that the step asks, the "TYPE" of the transfer last.
void attributes_next(AsyncSocket* s, const FileJob& job, S done) {
    const Queries& q = queries_of(s);
    if (done < S::FileTimeReply && q.time) {
        if (send(s, "MDTM " + job.remote.name, S::FileTimeReply)) return;
        warn(s, "Could not obtain the last modification time for remote file");
        done = S::FileTimeReply;
    }
    if (done < S::FileSizeTypeReply && q.size) {
        bool sent = false;
        if (!send_type(s, 'I', S::FileSizeTypeReply, &sent)) return sock_finish_step(s, StepResult::Failed);
        if (sent) return;
        done = S::FileSizeTypeReply;
    }
    if (done < S::FileSizeReply && q.size) {
        if (send(s, "SIZE " + job.remote.name, S::FileSizeReply)) return;
        warn(s, "Could not obtain the size of the remote file");
    }
    bool sent = false;
    if (!send_type(s, job.text_mode ? 'A' : 'I', S::FileTypeReply, &sent))
        return sock_finish_step(s, StepResult::Failed);
    if (!sent) sock_finish_step(s, StepResult::Ok);
}

// The answer to "MDTM" into the remote attributes; a refused or unreadable answer is a warning and leaves what
// the pair said.
void take_time(AsyncSocket* s, FileJob& job, int code, const std::string& last) {
    const std::string answer = answer_of(code, last);
    FileTime t = 0;
    if (answer.empty())
        warn(s, "Could not obtain the last modification time for remote file");
    else if (ftp_mdtm_to_filetime(answer, t) == 0)
        job.remote_attrs.file_time = t;
}

// The answer to "SIZE" (binary) into the remote attributes, as take_time.
void take_size(AsyncSocket* s, FileJob& job, int code, const std::string& last) {
    std::uint64_t size = 0;
    if (!text_decimal_u64(answer_of(code, last), &size) || size > static_cast<std::uint64_t>(INT64_MAX)) {
        warn(s, "Could not obtain the size of the remote file");
        return;
    }
    job.remote_attrs.size = size;
    job.size_answer = static_cast<std::int64_t>(size);
}

void step_attributes(AsyncSocket* s) {
    FileJob* job = job_of(s);
    if (!job) return sock_finish_step(s, StepResult::Failed);
    if (s->step_flags & SOCK_FLAG_NEW_STEP) {
        ftp_step_enter(s, S::FileStart);
        return attributes_next(s, *job, S::FileStart);
    }
    int code = 0;
    std::string last;
    if (!take_reply(s, &code, &last)) return;
    const S state = ftp_step_state(s);
    switch (state) {
        case S::FileTimeReply: take_time(s, *job, code, last); break;
        case S::FileSizeTypeReply:
            if (code < 1 || code > 299) {
                warn(s, "Could not obtain the size of the remote file");
                return attributes_next(s, *job, S::FileSizeReply);
            }
            ftp_state(ftp_session(s)).type_in_force = 'I';
            break;
        case S::FileSizeReply: take_size(s, *job, code, last); break;
        case S::FileTypeReply:
            if (code < 1 || code > 299) return sock_finish_step(s, StepResult::Failed);
            ftp_state(ftp_session(s)).type_in_force = job->text_mode ? 'A' : 'I';
            return sock_finish_step(s, StepResult::Ok);
        default: return sock_finish_step(s, StepResult::Failed);
    }
    return attributes_next(s, *job, state);
}

// ---- the upload's size and time after its data

// Sends "MDTM" or "MFMT" with the local file's time.
void send_time(AsyncSocket* s, const FileJob& job) {
    struct stat st {};
    const FileTime t = ::fstat(job.local_source.get(), &st) == 0 ? xfer_file_time_of(st) : 0;
    if (!ftp_set_time_send(s, job.remote.name, t)) {
        warn(s, "Could not update remote file time");
        return sock_finish_step(s, StepResult::Ok);
    }
    ftp_step_enter(s, S::FileTimeSetReply);
}

void step_stamp(AsyncSocket* s) {
    FileJob* job = job_of(s);
    if (!job) return sock_finish_step(s, StepResult::Failed);
    if (s->step_flags & SOCK_FLAG_NEW_STEP) {
        ftp_step_enter(s, S::FileStoredStart);
        // The data connection can end well on this side while the server got less (a connection cut on the way
        // after the last byte left): in binary mode the server's size of the file tells.
        if (job->text_mode || job->sent_end < 0) return send_time(s, *job);
        if (send(s, "SIZE " + job->remote.name, S::FileStoredSizeReply)) return;
        return sock_finish_step(s, StepResult::Failed);
    }
    int code = 0;
    std::string last;
    if (!take_reply(s, &code, &last)) return;
    if (ftp_step_state(s) == S::FileStoredSizeReply) {
        // A server that refuses "SIZE" cannot say: the upload stands as the data connection ended. A control
        // connection that failed leaves the outcome unknown: the upload fails.
        const std::string answer = answer_of(code, last);
        std::uint64_t size = 0;
        if ((answer.empty() && !sock_is_open(s)) ||
            (!answer.empty() && text_decimal_u64(answer, &size) &&
             xfer_check_upload_length(ftp_session(s), job->remote.name, size,
                                      static_cast<std::uint64_t>(job->sent_end)) != 0))
            return sock_finish_step(s, StepResult::Failed);
        return send_time(s, *job);
    }
    struct stat st {};
    const FileTime t = ::fstat(job->local_source.get(), &st) == 0 ? xfer_file_time_of(st) : 0;
    const int r = ftp_set_time_reply(s, code, ftp_step_state(s) == S::FileTimeSetRetryReply, job->remote.name, t);
    if (r < 0) {
        ftp_step_enter(s, S::FileTimeSetRetryReply);
        return;
    }
    if (r != 0) warn(s, "Could not update remote file time");
    return sock_finish_step(s, StepResult::Ok);
}

// ---- the data

// The data socket takes over the local file the per-file machine opened (a download's target, written through
// the descriptor that opened it, never opened again by name; an upload's source at the resume offset).
void attach(TransferClient* c, FileJob& job) {
    AsyncSocket* d = c->data;
    d->file = std::move(job.data_file);
    d->file.last_error = 0;
    text_line_ends_start(d->line_ends, job.text_mode);  // ASCII: CR LF on the wire, LF in the local file
    if (job.download) {
        sock_stream_reset(d->rx_buf, d->rx_file);
        d->rx_file = &d->file;
    } else {
        sock_stream_reset(d->tx_buf, d->tx_file);
        d->tx_file = &d->file;
    }
}

// The data transfer: its address and resume point, then the local file opened as they settled and taken over by
// the data connection, then the data.
void move(TransferClient* c, FileJob& job, ClientContinuation done) {
    const std::optional<std::uint64_t> resume =
        job.action == DUPE_RESUME ? std::optional(job.resume_offset) : std::nullopt;
    FtpDataOpenFn open = [c, &job](StepResult settled) {
        if (xfer_file_open_data(c, job, settled) != StepResult::Ok) return 1;
        attach(c, job);
        return 0;
    };
    if (job.download)
        ftp_data_transfer(c, resume, FTP_DATA_RETR, job.remote.name, std::move(open), std::move(done),
                          &job.announced_size);
    else
        ftp_data_transfer(c, resume, FTP_DATA_STOR, job.remote.name, std::move(open), std::move(done));
}

// A binary download must be as long as the server said: a stream cut short (by the server or on the way) and
// then reported complete fails here. 0 when it agrees (or nothing was announced), else 1 (logged).
int download_length_check(TransferClient* c, const FileJob& job) {
    if (job.text_mode) return 0;  // line ends change the length
    std::int64_t length = file_size(c->data->file);
    if (length < 0) return 0;
    std::uint64_t offset = job.action == DUPE_RESUME ? job.resume_offset : 0;
    return xfer_check_download_length(c->session, job.remote.name, static_cast<std::uint64_t>(length), offset,
                                      job.size_answer, job.announced_size);
}

}  // namespace

XferStep ftp_file_attributes(TransferClient* c, FileJob& job) {
    // The file starts: data TLS as the protocol wants it, the text mode by the transfer type, and what the pair
    // said of the remote file (its size and time) as the remote attributes.
    if (ftp_prepare_data_tls(c) != StepResult::Ok) return XferStep{};
    job.text_mode = ftp_is_ascii_transfer(c->session) != 0;
    file_entry_clear(job.remote_attrs);
    job.remote_attrs.size = job.remote.size;
    job.remote_attrs.file_time = job.remote.file_time;
    job.size_answer = -1;
    job.announced_size = -1;
    Queries q;
    if (job.download) {
        q.time = true;
        // The size decides a resume of the partial file a stopped download left, too.
        const std::string name = file_entry_local_name(job.local);
        q.size = !job.run &&
                 ((job.rules.method == DUPE_COMPARE_SIZE && xfer_local_beside_exists(job.local, name)) ||
                  (job.rules.if_smaller == DUPE_RESUME &&
                   xfer_local_beside_exists(job.local, dl_partial_name(name))));
    } else {
        job.final_name.clear();
        job.final_removed = false;
        if (job.run) {
            // The run overwrites whatever is there: no duplicate-file query, a temporary name.
            job.final_name = job.remote.name;
            job.remote.name = replace_temp_name(job.final_name);
        } else if (job.known == RemoteFile::Absent) {
            // Nothing to compare with: the rules find no file, as after a refused query.
            file_entry_clear(job.remote_attrs);
        } else {
            q.time = job.rules.method != DUPE_COMPARE_SIZE;
            q.size = !q.time;
        }
    }
    return xfer_call_step(step_attributes, FileCall{job.shared_from_this(), std::make_shared<Queries>(q)});
}

void ftp_settle_resume(TransferClient* c, FileJob& job) {
    if (job.action == DUPE_RESUME && job.text_mode) {
        ftp_log(c, "Files cannot be resumed in ASCII mode. Overwriting file", LOG_WARNING);
        job.action = DUPE_OVERWRITE;
    } else if (job.action == DUPE_RESUME && !ftp_state(c->session).rest_supported) {
        ftp_log(c, "The remote host does not support file resuming. Overwriting file", LOG_WARNING);
        job.action = DUPE_OVERWRITE;
    }
    if (job.action != DUPE_RESUME) job.resume_offset = 0;
}

XferStep ftp_file_keep_old(TransferClient* c, FileJob& job) {
    return xfer_call_step(ftp_step_rename, RenameCall{job.remote.name, job.remote.name + c->session.rename_suffix});
}

XferStep ftp_file_move(TransferClient*, FileJob& job) {
    return [held = job.shared_from_this()](TransferClient* c, ClientContinuation done) {
        move(c, *held, std::move(done));
        return 0;
    };
}

int ftp_file_release(TransferClient* c, FileJob& job, bool moved) {
    AsyncSocket* d = c->data;
    int failed = 0;
    if (job.download && moved && d->rx_file) {
        failed = download_length_check(c, job);
        if (failed == 0 && xfer_receive_end(d) != 0) {
            ftp_log(c, "ERROR: Could not write local file " + d->file.path + ": " + file_error_text(d->file),
                    LOG_ERROR);
            failed = 1;
        }
    }
    // A write that failed (its reason logged): dl_failed says what is left of the file.
    if (job.download && d->rx_file && d->file.last_error != 0) job.target.write_error = d->file.last_error;
    text_line_ends_start(d->line_ends, false);
    if (job.download) {
        d->rx_file = nullptr;
    } else if (d->tx_file) {
        // Where the bytes sent end in the local file, or -1.
        job.sent_end = file_seek64(d->file, 0, FILE_CURRENT);
        d->tx_file = nullptr;
    }
    file_close(d->file);
    return failed;
}

XferStep ftp_file_stamp(TransferClient*, FileJob& job) {
    return xfer_call_step(step_stamp, FileCall{job.shared_from_this()});
}

}  // namespace engine
