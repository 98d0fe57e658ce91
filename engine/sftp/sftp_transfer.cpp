// The steps of SFTP for the multi-file drivers, and the per-file machines: the download step, the hash check
// and the file put in place; the upload step and the hash check.
#include "engine/sftp/sftp_transfer.h"

#include "base/time_text.h"
#include "engine/client/download_target.h"
#include "engine/client/transfer_driver.h"
#include "engine/client/transfer_utils.h"
#include "engine/client/transfer_verify.h"
#include "engine/net/async_socket.h"
#include "engine/sftp/sftp_file_steps.h"
#include "engine/sftp/sftp_list.h"
#include "engine/sftp/sftp_requests.h"
#include "engine/sftp/sftp_step.h"

namespace engine {

namespace {

static_assert(SFTP_KIND_FOLDER == 0 && SFTP_KIND_OTHER == XFER_NOT_A_FOLDER,
              "the kinds of sftp_step_lstat_kind are the statuses check_folder gives");

enum class FileEvent : int {
    DownloadStart = SFTP_FILE_DOWNLOAD_START,
    Downloaded = 1961,
    DownloadHashAsked = 1962,
    UploadStart = SFTP_FILE_UPLOAD_START,
    Uploaded = 1971,
    UploadHashAsked = 1972,
};

constexpr EventName<FileEvent> FILE_EVENTS[] = {
    {FileEvent::DownloadStart, "download start"},
    {FileEvent::Downloaded, "file downloaded"},
    {FileEvent::DownloadHashAsked, "download hash asked"},
    {FileEvent::UploadStart, "upload start"},
    {FileEvent::Uploaded, "file uploaded"},
    {FileEvent::UploadHashAsked, "upload hash asked"},
};
constexpr EventMachine<FileEvent> FILE_MACHINE{"SFTP file", FILE_EVENTS};

int file_machine(int event, TransferClient* c, int r);
int thunk(int event, void* owner, int r) { return file_machine(event, static_cast<TransferClient*>(owner), r); }

// The file ends with `r`; the local file an upload held is let go.
int deliver(TransferClient* c, FileJob& job, int r) {
    job.local_source.reset();
    client_deliver(c, r);
    return 0;
}

// Posts the step of the file in hand with it as the record of its call.
void post(TransferClient* c, const std::shared_ptr<FileJob>& job, int (*step)(AsyncSocket*), FileEvent event) {
    if (client_post_call(c, step, FileCall{job}, thunk, static_cast<int>(event)) != 0) deliver(c, *job, 1);
}

// Posts the step of a call with its record.
void post(TransferClient* c, FileJob& job, RequestCall call, int (*step)(AsyncSocket*), FileEvent event) {
    if (client_post_call(c, step, std::move(call), thunk, static_cast<int>(event)) != 0) deliver(c, job, 1);
}

void close_local(TransferClient* c) {
    file_close(c->control->file);
    SftpState& st = sftp_state(c->session);
    st.in_flight.clear();
    st.handle.clear();
}

// Asks the server for the remote file's hash of the job's kind.
void verify_start(TransferClient* c, FileJob& job) {
    xfer_verify_log_start(c, job.download, job.verify);
    post(c, job, RequestCall{job.remote.full_path, {}},
         job.verify == HASH_CRC32 ? sftp_step_check_crc32
         : job.verify == HASH_MD5 ? sftp_step_check_md5
                                  : sftp_step_check_sha1,
         job.download ? FileEvent::DownloadHashAsked : FileEvent::UploadHashAsked);
}

// A failed download: what arrived stays in the partial file for a later resume (`keep`), else it goes.
int download_failed(TransferClient* c, FileJob& job, int r, bool keep) {
    dl_failed(job.target, keep);
    return deliver(c, job, r != 0 ? r : 1);
}

// The download arrived whole (and matched): the duplicate rule's rename, then the file put in place with the
// server's time.
int download_finish(TransferClient* c, FileJob& job) {
    ClientSession& cs = c->session;
    if (dl_put_in_place(job.target, cs, job.action == DUPE_RENAME, cs.rename_suffix) != 0)
        return download_failed(c, job, 1, false);
    if (job.remote_attrs.file_time != 0)
        xfer_set_local_mtime(file_entry_open_path(job.local), job.remote_attrs.file_time);
    return deliver(c, job, 0);
}

int file_machine(int event, TransferClient* c, int r) {
    client_trace(c, FILE_MACHINE, event, r);
    const std::shared_ptr<FileJob> held = xfer_file_in_hand(c);
    if (!held) return client_unexpected_event(c, FILE_MACHINE, event);
    FileJob& job = *held;
    switch (static_cast<FileEvent>(event)) {
        case FileEvent::DownloadStart:
            job.remote_attrs.time_stamp = 0;
            job.remote_attrs.file_time = 0;
            post(c, held, sftp_step_get, FileEvent::Downloaded);
            return 0;
        case FileEvent::Downloaded:
            close_local(c);
            if (r != 0) return download_failed(c, job, r, true);
            if (job.action == DUPE_SKIP) return deliver(c, job, 0);
            if (job.verify != 0) {
                verify_start(c, job);
                return 0;
            }
            return download_finish(c, job);
        case FileEvent::DownloadHashAsked: {
            const UniqueFd written = dl_open_written(job.target);
            const int failed = xfer_verify_result(c, true, job.verify, r, written.get(),
                                                  dl_shown_path(job.target, dl_written_path(job.target)));
            return failed != 0 ? download_failed(c, job, failed, false) : download_finish(c, job);
        }
        case FileEvent::UploadStart: post(c, held, sftp_step_put, FileEvent::Uploaded); return 0;
        case FileEvent::Uploaded:
            close_local(c);
            if (r != 0) return deliver(c, job, r);
            if (job.verify != 0 && job.action != DUPE_SKIP) {
                verify_start(c, job);
                return 0;
            }
            return deliver(c, job, 0);
        case FileEvent::UploadHashAsked:
            return deliver(c, job,
                           xfer_verify_result(c, false, job.verify, r, job.local_source.get(), job.local.full_path));
    }
    return client_unexpected_event(c, FILE_MACHINE, event);
}

// ---- the steps

XferStep enter(TransferClient*, const std::string& folder) { return xfer_call_step(sftp_step_cd, PathCall{folder}); }

XferStep make_folder(TransferClient*, const std::string& folder) {
    return xfer_call_step(sftp_step_mkdir, PathCall{folder});
}

XferStep list(TransferClient*, FileEntryList* target, bool keep_links) {
    return xfer_call_step(sftp_step_list, ListingCall{.target = target, .resolve_links = !keep_links});
}

// The file in hand runs through the SFTP per-file machine, which finds it in the driver's job.
XferStep download(TransferClient*, FileJob&) { return XferStep{nullptr, file_machine, SFTP_FILE_DOWNLOAD_START}; }

XferStep upload(TransferClient*, FileJob&) { return XferStep{nullptr, file_machine, SFTP_FILE_UPLOAD_START}; }

XferStep set_folder_time(TransferClient*, const std::string& folder, FileTime time) {
    return xfer_call_step(sftp_step_set_mtime, SetTimeCall{folder, time});
}

XferStep remove(TransferClient*, const std::string& path, bool folder) {
    return xfer_call_step(folder ? sftp_step_rmdir : sftp_step_remove, PathCall{path});
}

XferStep check_folder(TransferClient*, const std::string& folder) {
    return xfer_call_step(sftp_step_lstat_kind, PathCall{folder});
}

}  // namespace

const TransferSteps SFTP_TRANSFER_STEPS = {
    .relative_names = false,
    .enter = enter,
    .make_folder = make_folder,
    .list = list,
    .download = download,
    .upload = upload,
    .set_folder_time = set_folder_time,
    .remove = remove,
    .check_folder = check_folder,
};

}  // namespace engine
