// The steps of SFTP for the multi-file drivers: each names the SFTP step with the record of its arguments.
#include "engine/sftp/sftp_transfer.h"

#include "base/file_hash.h"
#include "engine/client/file_job.h"
#include "engine/net/async_socket.h"
#include "engine/sftp/sftp_file_steps.h"
#include "engine/sftp/sftp_list.h"
#include "engine/sftp/sftp_requests.h"
#include "engine/sftp/sftp_step.h"

namespace engine {

namespace {

// Lets go of the local file that the move step left open.
int release(TransferClient* c, FileJob&, bool) {
    // The file belongs to the control socket, not to the job, so the job and the flag play no
    // part.
    file_close(c->control->file);
    return 0;
}

XferStep enter(TransferClient*, const std::string& folder) { return xfer_call_step(sftp_step_cd, PathCall{folder}); }

XferStep make_folder(TransferClient*, const std::string& folder) {
    return xfer_call_step(sftp_step_mkdir, PathCall{folder});
}

// The flag is turned round on the way: keep_links true becomes resolve_links false.
XferStep list(TransferClient*, FileEntryList* target, bool keep_links) {
    return xfer_call_step(sftp_step_list, ListingCall{.target = target, .resolve_links = !keep_links});
}

// The steps of the file in hand, which each finds in the record of its call.
XferStep attributes(TransferClient*, FileJob& job) {
    // The call record shares ownership of the job through shared_from_this, so the job must
    // already be held by a shared pointer.
    return xfer_call_step(job.download ? sftp_step_get_attrs : sftp_step_put_attrs, FileCall{job.shared_from_this()});
}

XferStep keep_old(TransferClient*, FileJob& job) {
    return xfer_call_step(sftp_step_put_keep_old, FileCall{job.shared_from_this()});
}

XferStep move(TransferClient*, FileJob& job) {
    return xfer_call_step(job.download ? sftp_step_get : sftp_step_put, FileCall{job.shared_from_this()});
}

// Anything but CRC32 or MD5 falls through to SHA1, so a job without a hash to verify must not get
// here.
XferStep hash(TransferClient*, const FileJob& job) {
    return xfer_call_step(job.verify == HASH_CRC32 ? sftp_step_check_crc32
                          : job.verify == HASH_MD5 ? sftp_step_check_md5
                                                   : sftp_step_check_sha1,
                          RequestCall{job.remote.full_path, {}});
}

XferStep rename(TransferClient*, const std::string& from, const std::string& to) {
    return xfer_call_step(sftp_step_rename, RenameCall{from, to});
}

XferStep set_folder_time(TransferClient*, const std::string& folder, FileTime time) {
    return xfer_call_step(sftp_step_set_mtime, SetTimeCall{folder, time});
}

// RMDIR works on an empty folder, so the contents have to be removed before the folder itself.
XferStep remove(TransferClient*, const std::string& path, bool folder) {
    return xfer_call_step(folder ? sftp_step_rmdir : sftp_step_remove, PathCall{path});
}

// LSTAT does not follow links, so a link to a folder answers NotAFolder, where a STAT would report
// the folder behind it.
XferStep check_folder(TransferClient*, const std::string& folder) {
    return xfer_call_step(sftp_step_lstat_kind, PathCall{folder});
}

}  // namespace

// settle_resume and stamp are null, so code that runs a protocol's steps must test these pointers
// before calling them. The initialisers have to keep the order in which TransferSteps declares its
// members.
const TransferSteps SFTP_TRANSFER_STEPS = {
    .relative_names = false,
    .enter = enter,
    .make_folder = make_folder,
    .list = list,
    .attributes = attributes,
    .settle_resume = nullptr,
    .keep_old = keep_old,
    .move_opens_local = false,
    .move = move,
    .release = release,
    .stamp = nullptr,
    .hash = hash,
    .rename = rename,
    .set_folder_time = set_folder_time,
    .remove = remove,
    .check_folder = check_folder,
};

}  // namespace engine
