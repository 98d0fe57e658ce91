// The steps of FTP and FTPS for the multi-file drivers: each names the FTP step with the record of its arguments.
#include "engine/ftp/ftp_transfer.h"

#include "base/time_text.h"
#include "engine/client/transfer_utils.h"
#include "engine/ftp/ftp_commands.h"
#include "engine/ftp/ftp_data.h"
#include "engine/ftp/ftp_state.h"

namespace engine {

namespace {

XferStep enter(TransferClient*, const std::string& folder) { return xfer_call_step(ftp_step_cwd, PathCall{folder}); }

// "MKD" with the folder's name, in its parent (entered by the driver).
XferStep make_folder(TransferClient*, const std::string& folder) {
    std::string name = xfer_remote_base_name(folder);
    return xfer_call_step(ftp_step_mkdir, PathCall{name.empty() ? folder : name});
}

// The listing machine, pushed with its record; it probes every new link whatever `keep_links` says.
XferStep list(TransferClient*, FileEntryList* target, bool) {
    return [target](TransferClient* c, ClientContinuation done) {
        // A push the stack refuses has ended the operation already.
        (void)client_push_operation(c, std::move(done), {ftp_list_folder, FtpListEvent::Start},
                                    std::make_shared<ClientCall>(ListingCall{.target = target}));
        return 0;
    };
}

// "XCRC", "XMD5" or "XSHA1" with the file's name, in its folder.
XferStep hash(TransferClient*, const FileJob& job) {
    return xfer_call_step(ftp_hash_step(job.verify), RequestCall{job.remote.name, {}});
}

// "RNFR" and "RNTO" with the names, in their folder (entered by the driver).
XferStep rename(TransferClient*, const std::string& from, const std::string& to) {
    return xfer_call_step(ftp_step_rename, RenameCall{xfer_remote_base_name(from), xfer_remote_base_name(to)});
}

// "MFMT" (or "MDTM" with a time) with the folder's name, in its parent (entered by the driver).
XferStep set_folder_time(TransferClient*, const std::string& folder, FileTime time) {
    return xfer_call_step(ftp_step_set_mtime, SetTimeCall{xfer_remote_base_name(folder), time});
}

// "DELE" or "RMD" with the name, in its folder (entered by the driver).
XferStep remove(TransferClient*, const std::string& path, bool folder) {
    return xfer_call_step(folder ? ftp_step_rmdir : ftp_step_delete, PathCall{xfer_remote_base_name(path)});
}

}  // namespace

const TransferSteps FTP_TRANSFER_STEPS = {
    .relative_names = true,
    .enter = enter,
    .make_folder = make_folder,
    .list = list,
    .attributes = ftp_file_attributes,
    .settle_resume = ftp_settle_resume,
    .keep_old = ftp_file_keep_old,
    .move_opens_local = true,
    .move = ftp_file_move,
    .release = ftp_file_release,
    .stamp = ftp_file_stamp,
    .hash = hash,
    .rename = rename,
    .set_folder_time = set_folder_time,
    .remove = remove,
    .check_folder = nullptr,
};

}  // namespace engine
