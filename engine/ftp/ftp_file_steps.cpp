// The steps of one file over FTP and FTPS (TransferSteps), each taking the file in hand (file_job.h), named
// inside its folder (entered by the driver):
// - attributes: a download's "MDTM", and "SIZE" when the rules compare sizes or a partial file may be resumed; an
//   upload's "SIZE" or "MDTM" (none where the driver knows the file is absent); then "TYPE";
// - keep_old: "RNFR" and "RNTO" of an upload's old remote file, which the rules keep;
// - address: "PASV" or "PORT", and "REST" when resuming (a refused "REST" turns the resume into an overwrite);
// - move: "RETR" into the target's partial file beside it (download_target.h) with its length check, or "STOR"
//   from the local file with the server's size of the file and the remote file's time; the per-file machine
//   opened the local file between address and move.
//
// In a synchronisation run an upload is stored under a temporary name beside its target (set by attributes),
// which the per-file machine renames over the target only when it arrived whole (and matched), so that a dropped
// connection leaves the old file or the new one, never a cut-short one.
#include <sys/stat.h>

#include "base/number_text.h"
#include "base/time_text.h"
#include "engine/client/download_target.h"
#include "engine/client/transfer_driver.h"
#include "engine/client/transfer_streams.h"
#include "engine/client/transfer_utils.h"
#include "engine/ftp/ftp_commands.h"
#include "engine/ftp/ftp_data.h"
#include "engine/ftp/ftp_transfer.h"
#include "engine/net/async_socket.h"

namespace engine {

namespace {

enum class DownloadEvent : int {
    Start = FTP_DOWNLOAD_START,
    TimeAsked = 10078,
    SizeAsked = 10079,
    TypeSet = 10080,
    Address = FTP_DOWNLOAD_ADDRESS,
    Addressed = 10081,
    Move = FTP_DOWNLOAD_DATA,
    DataMoved = 10083,
};

constexpr EventName<DownloadEvent> DOWNLOAD_EVENTS[] = {
    {DownloadEvent::Start, "start"},
    {DownloadEvent::TimeAsked, "remote time asked"},
    {DownloadEvent::SizeAsked, "remote size asked"},
    {DownloadEvent::TypeSet, "transfer type set"},
    {DownloadEvent::Address, "address"},
    {DownloadEvent::Addressed, "data address set up"},
    {DownloadEvent::Move, "move"},
    {DownloadEvent::DataMoved, "data moved"},
};
constexpr EventMachine<DownloadEvent> DOWNLOAD_MACHINE{"FTP download", DOWNLOAD_EVENTS};

enum class UploadEvent : int {
    Start = FTP_UPLOAD_START,
    SizeAsked = 10128,
    TimeAsked = 10129,
    TypeSet = 10130,
    Address = FTP_UPLOAD_ADDRESS,
    Addressed = 10132,
    Move = FTP_UPLOAD_DATA,
    DataMoved = 10134,
    SizeChecked = 10135,
    TimeSet = 10136,
};

constexpr EventName<UploadEvent> UPLOAD_EVENTS[] = {
    {UploadEvent::Start, "start"},
    {UploadEvent::SizeAsked, "remote size asked"},
    {UploadEvent::TimeAsked, "remote time asked"},
    {UploadEvent::TypeSet, "transfer type set"},
    {UploadEvent::Address, "address"},
    {UploadEvent::Addressed, "data address set up"},
    {UploadEvent::Move, "move"},
    {UploadEvent::DataMoved, "data moved"},
    {UploadEvent::SizeChecked, "remote size checked"},
    {UploadEvent::TimeSet, "remote time set"},
};
constexpr EventMachine<UploadEvent> UPLOAD_MACHINE{"FTP upload", UPLOAD_EVENTS};

int download(int event, TransferClient* c, int r);
int upload(int event, TransferClient* c, int r);

int download_thunk(int event, void* owner, int r) { return download(event, static_cast<TransferClient*>(owner), r); }
int upload_thunk(int event, void* owner, int r) { return upload(event, static_cast<TransferClient*>(owner), r); }

// Posts the step of a call with the record of its arguments, continuing the machine at `event`.
// A refused post ends the step with 1.
template <class Call>
void post(TransferClient* c, FtpStepFn step, Call call, DownloadEvent event) {
    if (client_post_call(c, step, std::move(call), download_thunk, static_cast<int>(event)) != 0) client_deliver(c, 1);
}
template <class Call>
void post(TransferClient* c, FtpStepFn step, Call call, UploadEvent event) {
    if (client_post_call(c, step, std::move(call), upload_thunk, static_cast<int>(event)) != 0) client_deliver(c, 1);
}
void post_type(TransferClient* c, const FileJob& job, DownloadEvent event) {
    ftp_post_type(c, job.text_mode, download_thunk, static_cast<int>(event));
}
void post_type(TransferClient* c, const FileJob& job, UploadEvent event) {
    ftp_post_type(c, job.text_mode, upload_thunk, static_cast<int>(event));
}

// The step ends with `result`.
int finish(TransferClient* c, int result) {
    client_deliver(c, result);
    return 0;
}

// The file starts: data TLS as the protocol wants it, the text mode by the transfer type, and what the pair said
// of the remote file (its size and time) as the remote attributes. 0, or 1 (logged) when the data connection
// cannot have its TLS.
int begin(TransferClient* c, FileJob& job) {
    if (ftp_prepare_data_tls(c) != 0) return 1;
    job.text_mode = ftp_is_ascii_transfer(c->session) != 0;
    file_entry_clear(job.remote_attrs);
    job.remote_attrs.size = job.remote.size;
    job.remote_attrs.file_time = job.remote.file_time;
    job.size_answer = -1;
    job.announced_size = -1;
    return 0;
}

// The answer of the "SIZE" ("MDTM") request just made, after its step with `result`, into the remote attributes;
// a refused or unreadable answer is a warning and leaves what the pair said.
void take_remote_size(TransferClient* c, FileJob& job, int result) {
    std::uint64_t size = 0;
    const RequestCall* call = client_call<RequestCall>(c);
    if (result != 0 || !call || !text_decimal_u64(call->answer, &size) ||
        size > static_cast<std::uint64_t>(INT64_MAX)) {
        ftp_log(c, "Could not obtain the size of the remote file", LOG_WARNING);
        return;
    }
    job.remote_attrs.size = size;
    job.size_answer = static_cast<std::int64_t>(size);
}

void take_remote_time(TransferClient* c, FileJob& job, int result) {
    FileTime t = 0;
    const RequestCall* call = client_call<RequestCall>(c);
    if (result != 0 || !call)
        ftp_log(c, "Could not obtain the last modification time for remote file", LOG_WARNING);
    else if (ftp_mdtm_to_filetime(call->answer, t) == 0)
        job.remote_attrs.file_time = t;
}

// Sets up the data address as decided: "REST" when resuming.
template <class Event>
void address(TransferClient* c, const FileJob& job, ClientContinuationFn machine, Event addressed) {
    ftp_data_address(c, job.action == DUPE_RESUME ? std::optional(job.resume_offset) : std::nullopt, machine,
                     static_cast<int>(addressed));
}

// The data address is set up, with the result of ftp_data_address: a refused "REST" makes the resume an
// overwrite. 0 to go on, 1 when no address could be set up.
int addressed(FileJob& job, int result) {
    if (result != FTP_REST_REFUSED) return result != 0 ? 1 : 0;
    job.action = DUPE_OVERWRITE;
    job.resume_offset = 0;
    return 0;
}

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

// ---- download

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

int download(int event, TransferClient* c, int r) {
    client_trace(c, DOWNLOAD_MACHINE, event, r);
    const std::shared_ptr<FileJob> held = xfer_file_in_hand(c);
    if (!held) return client_unexpected_event(c, DOWNLOAD_MACHINE, event);
    FileJob& job = *held;
    const std::string& remote_name = job.remote.name;
    switch (static_cast<DownloadEvent>(event)) {
        case DownloadEvent::Start:
            if (begin(c, job) != 0) return finish(c, 1);
            post(c, ftp_step_mdtm, RequestCall{remote_name, {}}, DownloadEvent::TimeAsked);
            return 0;
        case DownloadEvent::TimeAsked:
            take_remote_time(c, job, r);
            // The size decides a resume of the partial file a stopped download left, too.
            if (!job.run && ((job.rules.method == DUPE_COMPARE_SIZE &&
                              xfer_local_exists(file_entry_open_path(job.local))) ||
                             (job.rules.if_smaller == DUPE_RESUME &&
                              xfer_local_exists(dl_partial_path(file_entry_open_path(job.local)))))) {
                post(c, ftp_step_image_size, RequestCall{remote_name, {}}, DownloadEvent::SizeAsked);
                return 0;
            }
            post_type(c, job, DownloadEvent::TypeSet);
            return 0;
        case DownloadEvent::SizeAsked:
            take_remote_size(c, job, r);
            post_type(c, job, DownloadEvent::TypeSet);
            return 0;
        case DownloadEvent::TypeSet: return finish(c, r);
        case DownloadEvent::Address: address(c, job, download, DownloadEvent::Addressed); return 0;
        case DownloadEvent::Addressed: return finish(c, addressed(job, r));
        case DownloadEvent::Move:
            attach(c, job);
            ftp_data_move(c, FTP_DATA_RETR, remote_name, download, static_cast<int>(DownloadEvent::DataMoved),
                          &job.announced_size);
            return 0;
        case DownloadEvent::DataMoved: {
            int failed = r != 0 || download_length_check(c, job) != 0 ? 1 : 0;
            if (!failed && xfer_receive_end(c->data) != 0) {
                ftp_log(c, "ERROR: Could not write local file " + c->data->file.path, LOG_ERROR);
                failed = 1;
            }
            text_line_ends_start(c->data->line_ends, false);
            c->data->rx_file = nullptr;
            file_close(c->data->file);
            return finish(c, failed);
        }
    }
    return client_unexpected_event(c, DOWNLOAD_MACHINE, event);
}

// ---- upload

// Sets the remote file's time to the local file's.
void set_remote_time(TransferClient* c, const FileJob& job) {
    struct stat st {};
    const FileTime t = ::fstat(job.local_source.get(), &st) == 0 ? xfer_file_time_of(st) : 0;
    post(c, ftp_step_set_mtime, SetTimeCall{job.remote.name, t}, UploadEvent::TimeSet);
}

int upload(int event, TransferClient* c, int r) {
    client_trace(c, UPLOAD_MACHINE, event, r);
    const std::shared_ptr<FileJob> held = xfer_file_in_hand(c);
    if (!held) return client_unexpected_event(c, UPLOAD_MACHINE, event);
    FileJob& job = *held;
    const std::string& remote_name = job.remote.name;
    switch (static_cast<UploadEvent>(event)) {
        case UploadEvent::Start:
            if (begin(c, job) != 0) return finish(c, 1);
            job.final_name.clear();
            job.final_removed = false;
            if (job.run) {
                // The run overwrites whatever is there: no duplicate-file query, a temporary name.
                job.final_name = job.remote.name;
                job.remote.name = xfer_temp_name(job.final_name);
                post_type(c, job, UploadEvent::TypeSet);
                return 0;
            }
            if (job.known == RemoteFile::Absent) {
                // Nothing to compare with: the rules find no file, as after a refused query.
                file_entry_clear(job.remote_attrs);
                post_type(c, job, UploadEvent::TypeSet);
                return 0;
            }
            if (job.rules.method != DUPE_COMPARE_SIZE)
                post(c, ftp_step_mdtm, RequestCall{remote_name, {}}, UploadEvent::TimeAsked);
            else
                post(c, ftp_step_image_size, RequestCall{remote_name, {}}, UploadEvent::SizeAsked);
            return 0;
        case UploadEvent::SizeAsked:
            take_remote_size(c, job, r);
            post_type(c, job, UploadEvent::TypeSet);
            return 0;
        case UploadEvent::TimeAsked:
            take_remote_time(c, job, r);
            post_type(c, job, UploadEvent::TypeSet);
            return 0;
        case UploadEvent::TypeSet: return finish(c, r);
        case UploadEvent::Address: address(c, job, upload, UploadEvent::Addressed); return 0;
        case UploadEvent::Addressed: return finish(c, addressed(job, r));
        case UploadEvent::Move:
            attach(c, job);
            ftp_data_move(c, FTP_DATA_STOR, remote_name, upload, static_cast<int>(UploadEvent::DataMoved));
            return 0;
        case UploadEvent::DataMoved: {
            // Where the bytes sent end in the local file, or -1.
            text_line_ends_start(c->data->line_ends, false);
            c->data->tx_file = nullptr;
            const std::int64_t end = file_seek64(c->data->file, 0, FILE_CURRENT);
            file_close(c->data->file);
            if (r != 0) return finish(c, 1);
            // The data connection can end well on this side while the server got less (a connection cut on
            // the way after the last byte left): in binary mode the server's size of the file tells.
            if (!job.text_mode && end >= 0) {
                job.sent_end = end;
                post(c, ftp_step_size, RequestCall{remote_name, {}}, UploadEvent::SizeChecked);
                return 0;
            }
            set_remote_time(c, job);
            return 0;
        }
        case UploadEvent::SizeChecked: {
            // A server that refuses "SIZE" cannot say: the upload stands as the data connection ended. A control
            // connection that failed leaves the outcome unknown: the upload fails.
            std::uint64_t size = 0;
            const RequestCall* asked = client_call<RequestCall>(c);
            if ((r != 0 && !sock_is_open(c->control)) ||
                (r == 0 && asked && text_decimal_u64(asked->answer, &size) &&
                 xfer_check_upload_length(c->session, remote_name, size, static_cast<std::uint64_t>(job.sent_end)) !=
                     0))
                return finish(c, 1);
            set_remote_time(c, job);
            return 0;
        }
        case UploadEvent::TimeSet:
            if (r != 0) ftp_log(c, "Could not update remote file time", LOG_WARNING);
            return finish(c, 0);
    }
    return client_unexpected_event(c, UPLOAD_MACHINE, event);
}

// The machine of the file's direction, pushed at `download_event` or `upload_event`.
XferStep machine(const FileJob& job, int download_event, int upload_event) {
    return job.download ? XferStep{nullptr, ftp_download_file, download_event}
                        : XferStep{nullptr, ftp_upload_file, upload_event};
}

}  // namespace

int ftp_download_file(int event, TransferClient* client, int result) { return download(event, client, result); }
int ftp_upload_file(int event, TransferClient* client, int result) { return upload(event, client, result); }

XferStep ftp_file_attributes(TransferClient*, FileJob& job) {
    return machine(job, FTP_DOWNLOAD_START, FTP_UPLOAD_START);
}

void ftp_settle_resume(TransferClient* c, FileJob& job) {
    if (job.action == DUPE_RESUME && job.text_mode) {
        ftp_log(c, "Files cannot be resumed in ASCII mode. Overwriting file", LOG_WARNING);
        job.action = DUPE_OVERWRITE;
    } else if (job.action == DUPE_RESUME && ftp_state(c->session).rest_supported == 0) {
        ftp_log(c, "The remote host does not support file resuming. Overwriting file", LOG_WARNING);
        job.action = DUPE_OVERWRITE;
    }
    if (job.action != DUPE_RESUME) job.resume_offset = 0;
}

XferStep ftp_file_keep_old(TransferClient* c, FileJob& job) {
    return xfer_call_step(ftp_step_rename, RenameCall{job.remote.name, job.remote.name + c->session.rename_suffix});
}

XferStep ftp_file_address(TransferClient*, FileJob& job) {
    return machine(job, FTP_DOWNLOAD_ADDRESS, FTP_UPLOAD_ADDRESS);
}

XferStep ftp_file_move(TransferClient*, FileJob& job) { return machine(job, FTP_DOWNLOAD_DATA, FTP_UPLOAD_DATA); }

void ftp_file_release(TransferClient* c) {
    if (ftp_state(c->session).data_run) ftp_data_abandon(c);
}

}  // namespace engine
