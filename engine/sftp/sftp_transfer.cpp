// The steps of SFTP for the multi-file drivers, and the per-file machines: the download step, the hash check
// and the file put in place; the upload step and the hash check.
#include "engine/sftp/sftp_transfer.h"

#include "base/time_text.h"
#include "engine/client/download_target.h"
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
int deliver(TransferClient* c, int r) {
    sftp_state(c->session).local_source.reset();
    client_deliver(c, r);
    return 0;
}

void post(TransferClient* c, int (*step)(AsyncSocket*), FileEvent event) {
    if (client_post_step(c, step, thunk, static_cast<int>(event)) != 0) deliver(c, 1);
}

// Posts the step of a call with its record.
void post(TransferClient* c, RequestCall call, int (*step)(AsyncSocket*), FileEvent event) {
    if (client_post_call(c, step, std::move(call), thunk, static_cast<int>(event)) != 0) deliver(c, 1);
}

void close_local(TransferClient* c) {
    file_close(c->control->file);
    SftpState& st = sftp_state(c->session);
    st.in_flight.clear();
    st.handle.clear();
}

// Asks the server for the remote file's hash of the session's kind.
void verify_start(TransferClient* c, bool download) {
    const SftpState& st = sftp_state(c->session);
    xfer_verify_log_start(c, download, st.verify);
    post(c, RequestCall{st.remote_work.full_path, {}},
         st.verify == HASH_CRC32 ? sftp_step_check_crc32
         : st.verify == HASH_MD5 ? sftp_step_check_md5
                                 : sftp_step_check_sha1,
         download ? FileEvent::DownloadHashAsked : FileEvent::UploadHashAsked);
}

// A failed download: what arrived stays in the partial file for a later resume (`keep`), else it goes.
int download_failed(TransferClient* c, int r, bool keep) {
    dl_failed(sftp_state(c->session).download, keep);
    return deliver(c, r != 0 ? r : 1);
}

// The download arrived whole (and matched): the duplicate rule's rename, then the file put in place with the
// server's time.
int download_finish(TransferClient* c) {
    ClientSession& cs = c->session;
    SftpState& st = sftp_state(cs);
    if (dl_put_in_place(st.download, cs, st.dupe_action == DUPE_RENAME, cs.rename_suffix) != 0)
        return download_failed(c, 1, false);
    if (st.remote_attrs.file_time != 0)
        xfer_set_local_mtime(file_entry_open_path(st.local_work), st.remote_attrs.file_time);
    return deliver(c, 0);
}

int file_machine(int event, TransferClient* c, int r) {
    client_trace(c, FILE_MACHINE, event, r);
    ClientSession& cs = c->session;
    SftpState& st = sftp_state(cs);
    switch (static_cast<FileEvent>(event)) {
        case FileEvent::DownloadStart:
            st.remote_attrs.time_stamp = 0;
            st.remote_attrs.file_time = 0;
            post(c, sftp_step_get, FileEvent::Downloaded);
            return 0;
        case FileEvent::Downloaded:
            close_local(c);
            if (r != 0) return download_failed(c, r, true);
            if (st.dupe_action == DUPE_SKIP) return deliver(c, 0);
            if (st.verify != 0) {
                verify_start(c, true);
                return 0;
            }
            return download_finish(c);
        case FileEvent::DownloadHashAsked: {
            const UniqueFd written = dl_open_written(st.download);
            const int failed = xfer_verify_result(c, true, st.verify, r, written.get(),
                                                  dl_shown_path(st.download, dl_written_path(st.download)));
            return failed != 0 ? download_failed(c, failed, false) : download_finish(c);
        }
        case FileEvent::UploadStart: post(c, sftp_step_put, FileEvent::Uploaded); return 0;
        case FileEvent::Uploaded:
            close_local(c);
            if (r != 0) return deliver(c, r);
            if (st.verify != 0 && st.dupe_action != DUPE_SKIP) {
                verify_start(c, false);
                return 0;
            }
            return deliver(c, 0);
        case FileEvent::UploadHashAsked:
            return deliver(c,
                           xfer_verify_result(c, false, st.verify, r, st.local_source.get(), st.local_work.full_path));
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

// The file in hand goes into the SFTP state, with the hash kind it is checked by.
void take_file(TransferClient* c, const FileEntry& local, const FileEntry& remote, int verify) {
    SftpState& st = sftp_state(c->session);
    st.verify = verify;
    file_entry_copy(st.local_work, local);
    file_entry_copy(st.remote_work, remote);
    st.local_work.prev = st.local_work.next = st.remote_work.prev = st.remote_work.next = nullptr;
}

XferStep download(TransferClient* c, const FileEntry& local, const FileEntry& remote, const DupeRules& rules,
                  int verify) {
    take_file(c, local, remote, verify);
    sftp_state(c->session).download_rules = rules;
    return XferStep{nullptr, file_machine, SFTP_FILE_DOWNLOAD_START};
}

XferStep upload(TransferClient* c, const FileEntry& local, const FileEntry& remote, const DupeRules& rules,
                RemoteFile known, int verify) {
    take_file(c, local, remote, verify);
    sftp_state(c->session).upload_rules = rules;
    sftp_state(c->session).upload_target_absent = known == RemoteFile::Absent;
    return XferStep{nullptr, file_machine, SFTP_FILE_UPLOAD_START};
}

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
