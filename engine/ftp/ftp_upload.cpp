// The upload of one file: its attributes (TransferSteps::attributes: "SIZE" or "MDTM" of the remote file, none
// where the driver knows it is absent, then "TYPE"), and, as the per-file machine decided, the data address
// (TransferSteps::address: "PASV" or "PORT", and "REST" when resuming) and the data (TransferSteps::move: "STOR"
// from the local file the machine opened in between), its size check and the remote file's time.
//
// In a synchronisation run the file is stored under a temporary name beside its target, which the per-file
// machine renames over the target only when it arrived whole (and matched), so that a dropped connection leaves
// the old file or the new one, never a cut-short one; a send that fails has the machine delete it.
#include <sys/stat.h>

#include "base/number_text.h"
#include "base/time_text.h"
#include "engine/client/local_folders.h"
#include "engine/client/transfer_driver.h"
#include "engine/client/transfer_utils.h"
#include "engine/ftp/ftp_commands.h"
#include "engine/ftp/ftp_data.h"
#include "engine/ftp/ftp_file_work.h"
#include "engine/ftp/ftp_transfer.h"
#include "engine/net/async_socket.h"

namespace engine {

namespace {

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

int upload(int event, TransferClient* c, int r);

int thunk(int event, void* owner, int r) { return upload(event, static_cast<TransferClient*>(owner), r); }

// Posts the step of a call with the record of its arguments.
template <class Call>
void post(TransferClient* c, FtpStepFn step, Call call, UploadEvent event) {
    ftp_post_call_or_fail(c, step, std::move(call), thunk, static_cast<int>(event));
}

// The step ends with `result` (the local file stays held by the job, for the hash check).
int finish(TransferClient* c, int result) {
    client_deliver(c, result);
    return 0;
}

// The data connection sends from the local file the per-file machine opened at the resume offset.
void upload_attach(TransferClient* c, FileJob& job) {
    AsyncSocket* d = c->data;
    d->file = std::move(job.data_file);
    d->file.last_error = 0;
    sock_stream_reset(d->tx_buf, d->tx_file);
    d->tx_file = &d->file;
}

// Closes the local file; the position it reached (where the bytes sent end), or -1.
std::int64_t upload_close(TransferClient* c) {
    c->data->tx_file = nullptr;
    std::int64_t end = file_seek64(c->data->file, 0, FILE_CURRENT);
    file_close(c->data->file);
    return end;
}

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
    ClientSession& cs = c->session;
    const std::string& remote_name = job.remote.name;
    switch (static_cast<UploadEvent>(event)) {
        case UploadEvent::Start:
            if (ftp_file_begin(c, job) != 0) return finish(c, 1);
            job.final_name.clear();
            job.final_removed = false;
            if (job.run) {
                // The run overwrites whatever is there: no duplicate-file query, a temporary name.
                job.final_name = job.remote.name;
                job.remote.name = xfer_temp_name(job.final_name);
                ftp_post_type(c, job.text_mode, thunk, static_cast<int>(UploadEvent::TypeSet));
                return 0;
            }
            if (job.known == RemoteFile::Absent) {
                // Nothing to compare with: the rules find no file, as after a refused query.
                file_entry_clear(job.remote_attrs);
                ftp_post_type(c, job.text_mode, thunk, static_cast<int>(UploadEvent::TypeSet));
                return 0;
            }
            if (job.rules.method != DUPE_COMPARE_SIZE)
                post(c, ftp_step_mdtm, RequestCall{remote_name, {}}, UploadEvent::TimeAsked);
            else
                post(c, ftp_step_image_size, RequestCall{remote_name, {}}, UploadEvent::SizeAsked);
            return 0;
        case UploadEvent::SizeAsked:
            ftp_take_remote_size(c, job, r);
            ftp_post_type(c, job.text_mode, thunk, static_cast<int>(UploadEvent::TypeSet));
            return 0;
        case UploadEvent::TimeAsked:
            ftp_take_remote_time(c, job, r);
            ftp_post_type(c, job.text_mode, thunk, static_cast<int>(UploadEvent::TypeSet));
            return 0;
        case UploadEvent::TypeSet: return finish(c, r);
        case UploadEvent::Address:
            ftp_data_address(c, job.action == DUPE_RESUME ? std::optional(job.resume_offset) : std::nullopt, upload,
                             static_cast<int>(UploadEvent::Addressed));
            return 0;
        case UploadEvent::Addressed: return finish(c, ftp_file_addressed(job, r));
        case UploadEvent::Move:
            upload_attach(c, job);
            ftp_data_move(c, FTP_DATA_STOR, remote_name, upload, static_cast<int>(UploadEvent::DataMoved));
            return 0;
        case UploadEvent::DataMoved: {
            std::int64_t end = upload_close(c);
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
                 xfer_check_upload_length(cs, remote_name, size, static_cast<std::uint64_t>(job.sent_end)) != 0))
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

}  // namespace

int ftp_upload_file(int event, TransferClient* client, int result) { return upload(event, client, result); }

}  // namespace engine
