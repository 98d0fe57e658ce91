// The transfer machine of FTP and FTPS: works through the client's pair list from the front. A folder download
// creates the local folder, enters the remote one, lists it and queues its entries in front of the rest (depth
// first); a folder upload lists the local folder, queues its entries and enters the remote folder, creating
// missing remote folders on the way (the creation walk); a file goes to the per-file download or upload machine
// (ftp_download.cpp, ftp_upload.cpp) as a sub-operation. After the last pair the local folders a download made
// get their times, and so do the remote folders an upload made.
#include "engine/ftp/ftp_transfer.h"

#include "base/paths.h"
#include "base/time_text.h"
#include "engine/client/transfer_utils.h"
#include "engine/ftp/ftp_commands.h"
#include "engine/ftp/ftp_data.h"
#include "engine/ftp/ftp_file_work.h"

namespace engine {

namespace {

enum class TransferEvent : int {
    Next = FTP_TRANSFER_START,
    DownloadFolderEntered = 10182,
    DownloadDone = 10183,
    UploadFolderEntered = 10184,
    UploadDone = 10185,
    DownloadFolderListed = 10186,
    UploadFolderMade = 10189,
    DownloadParentEntered = 10190,
    UploadParentEntered = 10191,
    UploadParentMade = 10193,
    FolderTimeSet = 10197,
    FolderTimeParentEntered = 10198,
    WalkParentEntered = 101861,
    WalkFolderMade = 101862,
    WalkFolderEntered = 101863,
};

constexpr EventName<TransferEvent> TRANSFER_EVENTS[] = {
    {TransferEvent::Next, "next pair"},
    {TransferEvent::DownloadFolderEntered, "download folder entered"},
    {TransferEvent::DownloadDone, "file downloaded"},
    {TransferEvent::UploadFolderEntered, "upload folder entered"},
    {TransferEvent::UploadDone, "file uploaded"},
    {TransferEvent::DownloadFolderListed, "download folder listed"},
    {TransferEvent::UploadFolderMade, "upload folder made"},
    {TransferEvent::DownloadParentEntered, "download file's folder entered"},
    {TransferEvent::UploadParentEntered, "upload file's folder entered"},
    {TransferEvent::UploadParentMade, "upload file's folder made"},
    {TransferEvent::FolderTimeSet, "remote folder time set"},
    {TransferEvent::FolderTimeParentEntered, "remote folder's parent entered"},
    {TransferEvent::WalkParentEntered, "creation walk: parent entered"},
    {TransferEvent::WalkFolderMade, "creation walk: folder made"},
    {TransferEvent::WalkFolderEntered, "creation walk: folder entered"},
};
constexpr EventMachine<TransferEvent> TRANSFER_MACHINE{"FTP transfer", TRANSFER_EVENTS};

int transfer(int event, TransferClient* c, int r);

int thunk(int event, void* owner, int r) { return transfer(event, static_cast<TransferClient*>(owner), r); }

void post(TransferClient* c, FtpStepFn step, TransferEvent event) {
    ftp_post_or_fail(c, step, thunk, static_cast<int>(event));
}

// Goes on at once with another event of the machine.
int run_at(TransferEvent event, TransferClient* c) { return transfer(static_cast<int>(event), c, 0); }

// Sets the times of the local folders a download made.
void apply_local_folder_times(FtpState& fs) {
    for (FileEntry* e = fs.local_folder_times.first; e; e = e->next) xfer_set_local_mtime(e->full_path, e->file_time);
    list_free_entries(fs.local_folder_times);
}

// Starts the walk that creates the missing folders of `target`, whose CWD was refused; ends at `end_event`.
void start_creation_walk(TransferClient* c, const std::string& target, TransferEvent end_event) {
    FtpState& fs = ftp_state(c->session);
    fs.create_target = target;
    fs.create_depth = 1;
    fs.create_descending = 0;
    fs.create_end_event = static_cast<int>(end_event);
    fs.create_candidate = xfer_remote_parent(target);
    c->session.target_path = fs.create_candidate;
    ftp_post_cwd(c, thunk, static_cast<int>(TransferEvent::WalkParentEntered));
}

// `path` with its last `depth` components removed.
std::string strip_components(std::string path, int depth) {
    for (int i = 0; i < depth; ++i) path = xfer_remote_parent(path);
    return path;
}

void make_next_folder(TransferClient* c) {
    FtpState& fs = ftp_state(c->session);
    ClientSession& cs = c->session;
    if (fs.create_depth <= 0) {
        cs.target_path = fs.create_target;
        ftp_post_cwd(c, thunk, fs.create_end_event);
        return;
    }
    --fs.create_depth;
    std::string folder = strip_components(fs.create_target, fs.create_depth);
    fs.create_made = folder;
    cs.argument_text = xfer_remote_base_name(folder);
    if (cs.argument_text.empty()) cs.argument_text = folder;
    post(c, ftp_step_mkdir, TransferEvent::WalkFolderMade);
}

// Queues a listed entry in front of the pair list; false for an entry that is skipped.
bool queue_listed(TransferClient* c, const FileEntry& listed, bool download, const std::string& remote_folder,
                  const std::string& local_folder) {
    FtpState& fs = ftp_state(c->session);
    if (listed.type == ENTRY_LINK) {
        ftp_log(c, "WARNING: " + xfer_link_skipped_text(listed.name), LOG_WARNING);
        return false;
    }
    TransferPair* p = xfer_pair_list_push(fs.pairs);
    p->depth = fs.folder_depth + 1;
    FileEntry& remote = p->remote;
    FileEntry& local = p->local;
    if (download) {
        file_entry_copy(remote, listed);
        remote.prev = remote.next = nullptr;
        remote.full_path = listed.name;
        path_join_remote(remote.full_path, remote_folder);
        local.name = listed.name;
        local.type = listed.type;
        std::string why;
        if (path_append_component(local.full_path, local_folder == "/" ? std::string() : local_folder, listed.name,
                                  &why) != 0) {
            // A name that is no single component is the server's doing: skipped. A good name whose local path is
            // too long would be a file lost while the transfer reports success: the transfer fails.
            if (path_is_safe_component(listed.name)) {
                ftp_log(c, "ERROR: " + why, LOG_ERROR);
                fs.queue_failed = 1;
            } else {
                ftp_log(c, "WARNING: Skipping the listed name \"" + listed.name + "\"", LOG_WARNING);
            }
            xfer_pair_list_remove(p, fs.pairs);
            return false;
        }
        p->direction = 1;
    } else {
        file_entry_copy(local, listed);
        remote.name = listed.name;
        remote.type = listed.type;
        remote.full_path = listed.name;
        path_join_remote(remote.full_path, remote_folder);
        p->direction = 0;
    }
    return true;
}

void next_pair(TransferClient* c) { post(c, client_step_finish_ok, TransferEvent::Next); }

int file_result(TransferClient* c, int r, bool download) {
    ClientSession& cs = c->session;
    if (r == 0) {
        next_pair(c);
        return 0;
    }
    if (cs.error_limit > 0 && cs.error_count < cs.error_limit) {
        ++cs.error_count;
        ftp_log(c,
                download ? "Download failed, continuing with transfer until error limit is reached"
                         : "Upload failed, continuing with transfer until error limit is reached",
                LOG_ERROR);
        next_pair(c);
        return 0;
    }
    client_deliver(c, 1);
    return 0;
}

int transfer(int event, TransferClient* c, int r) {
    client_trace(c, TRANSFER_MACHINE, event, r);
    ClientSession& cs = c->session;
    FtpState& fs = ftp_state(cs);
    switch (static_cast<TransferEvent>(event)) {
        case TransferEvent::Next: {
            if (fs.pairs.empty()) {
                apply_local_folder_times(fs);
                if (!fs.remote_folder_times.empty()) return run_at(TransferEvent::FolderTimeSet, c);
                list_free_pairs(fs.pairs);
                client_deliver(c, 0);
                return 0;
            }
            TransferPair* p = fs.pairs.first;
            bool download = p->direction == 1;
            if (xfer_folder_pair_is_link(c->session, *p)) {
                xfer_pair_list_remove(p, fs.pairs);
                next_pair(c);
                return 0;
            }
            fs.folder_depth = p->depth;
            // A server folder that lists itself as a subfolder would be followed until the path grows too long.
            if ((download ? p->remote.type : p->local.type) == ENTRY_FOLDER &&
                xfer_folder_too_deep(cs, p->depth, false)) {
                list_free_pairs(fs.pairs);
                client_deliver(c, 1);
                return 0;
            }
            if (download && p->remote.type == ENTRY_FOLDER) {
                std::string local = p->local.full_path;
                if (local.empty()) {
                    local = p->local.name.empty() ? p->remote.name : p->local.name;
                    xfer_local_path_join(local, cs.current_local_folder);
                }
                std::string error;
                if (path_create_dirs(local, &error) != 0) {
                    ftp_log(c, "ERROR: Could not create local folder " + local + ": " + error, LOG_ERROR);
                    client_deliver(c, 1);
                    return 0;
                }
                if (p->remote.file_time != 0) {
                    FileEntry* t = list_prepend_entry(fs.local_folder_times);
                    t->full_path = local;
                    t->file_time = p->remote.file_time;
                }
                cs.current_local_folder = local;
                std::string remote = p->remote.full_path.empty() ? p->remote.name : p->remote.full_path;
                path_join_remote(remote, cs.current_remote_folder);
                xfer_pair_list_remove(p, fs.pairs);
                cs.target_path = remote;
                ftp_post_cwd(c, thunk, static_cast<int>(TransferEvent::DownloadFolderEntered));
                return 0;
            }
            if (!download && p->local.type == ENTRY_FOLDER) {
                std::string local = p->local.full_path.empty() ? p->local.name : p->local.full_path;
                if (p->local.full_path.empty()) xfer_local_path_join(local, cs.current_local_folder);
                std::string remote = p->remote.full_path;
                if (remote.empty()) remote = p->remote.name.empty() ? p->local.name : p->remote.name;
                path_join_remote(remote, cs.current_remote_folder);
                xfer_pair_list_remove(p, fs.pairs);
                list_free_entries(fs.transfer_listing);
                if (xfer_local_list(fs.transfer_listing, local, 0, remote) != 0) {
                    ftp_log(c, "ERROR: Could not list local folder " + local, LOG_ERROR);
                    list_free_pairs(fs.pairs);
                    client_deliver(c, 1);
                    return 0;
                }
                cs.current_local_folder = local;
                for (FileEntry* e = fs.transfer_listing.last; e; e = e->prev) queue_listed(c, *e, false, remote, local);
                list_free_entries(fs.transfer_listing);
                cs.target_path = remote;
                fs.create_pending_target = remote;
                ftp_post_cwd(c, thunk, static_cast<int>(TransferEvent::UploadFolderEntered));
                return 0;
            }
            // One file.
            file_entry_copy(fs.local_work, p->local);
            file_entry_copy(fs.remote_work, p->remote);
            if (fs.local_work.full_path.empty()) {
                fs.local_work.full_path = fs.local_work.name.empty() ? fs.remote_work.name : fs.local_work.name;
                xfer_local_path_join(fs.local_work.full_path, cs.current_local_folder);
            }
            if (fs.remote_work.full_path.empty()) {
                fs.remote_work.full_path = fs.remote_work.name.empty() ? fs.local_work.name : fs.remote_work.name;
                path_join_remote(fs.remote_work.full_path, cs.current_remote_folder);
            }
            // The per-file commands name the file relative to its folder.
            fs.remote_work.name = xfer_remote_base_name(fs.remote_work.full_path);
            if (fs.local_work.name.empty()) fs.local_work.name = fs.remote_work.name;
            xfer_pair_list_remove(p, fs.pairs);
            std::string parent = xfer_remote_parent(fs.remote_work.full_path);
            TransferEvent ev = download ? TransferEvent::DownloadParentEntered : TransferEvent::UploadParentEntered;
            fs.create_pending_target = parent;
            if (parent == cs.current_remote_folder) {
                post(c, client_step_finish_ok, ev);
            } else {
                cs.target_path = parent;
                ftp_post_cwd(c, thunk, static_cast<int>(ev));
            }
            return 0;
        }
        case TransferEvent::DownloadFolderEntered:
            if (r != 0) {
                client_deliver(c, r);
                return 0;
            }
            list_free_entries(fs.transfer_listing);
            fs.listing_target = &fs.transfer_listing;
            fs.listing_insert_mode = 0;
            fs.listing_local_folder.clear();
            fs.listing_state_bits = 0;
            client_push_operation(c, ftp_transfer_engine, static_cast<int>(TransferEvent::DownloadFolderListed),
                                  ftp_list_driver(cs), FTP_LIST_START);
            return 0;
        case TransferEvent::DownloadFolderListed:
            fs.listing_target = nullptr;
            if (r != 0) {
                client_deliver(c, 1);
                return 0;
            }
            fs.queue_failed = 0;
            for (FileEntry* e = fs.transfer_listing.last; e; e = e->prev)
                queue_listed(c, *e, true, cs.current_remote_folder, cs.current_local_folder);
            list_free_entries(fs.transfer_listing);
            if (fs.queue_failed) {
                list_free_pairs(fs.pairs);
                client_deliver(c, 1);
                return 0;
            }
            next_pair(c);
            return 0;
        case TransferEvent::UploadFolderEntered:
            if (r == -1) {
                start_creation_walk(c, fs.create_pending_target, TransferEvent::UploadFolderMade);
                return 0;
            }
            if (r != 0) {
                client_deliver(c, 1);
                return 0;
            }
            next_pair(c);
            return 0;
        case TransferEvent::DownloadParentEntered:
            if (r != 0) {
                client_deliver(c, r);
                return 0;
            }
            client_push_operation(c, ftp_transfer_engine, static_cast<int>(TransferEvent::DownloadDone),
                                  cs.pasv == 1 ? ftp_download_passive : ftp_download_active, FTP_DOWNLOAD_START);
            return 0;
        case TransferEvent::UploadParentEntered:
            if (r == -1) {
                start_creation_walk(c, fs.create_pending_target, TransferEvent::UploadParentMade);
                return 0;
            }
            if (r != 0) {
                client_deliver(c, r);
                return 0;
            }
            client_push_operation(c, ftp_transfer_engine, static_cast<int>(TransferEvent::UploadDone),
                                  cs.pasv == 1 ? ftp_upload_passive : ftp_upload_active, FTP_UPLOAD_START);
            return 0;
        case TransferEvent::UploadFolderMade:
        case TransferEvent::UploadParentMade:
            if (r != 0) {
                client_deliver(c, r);
                return 0;
            }
            if (static_cast<TransferEvent>(event) == TransferEvent::UploadFolderMade) {
                next_pair(c);
                return 0;
            }
            return run_at(TransferEvent::UploadParentEntered, c);
        case TransferEvent::DownloadDone: return file_result(c, r, true);
        case TransferEvent::UploadDone: return file_result(c, r, false);
        case TransferEvent::WalkParentEntered:
            if (r == 0) {
                fs.create_descending = 1;
                make_next_folder(c);
                return 0;
            }
            if (r != -1 || fs.create_candidate.size() < 2) {
                client_deliver(c, r == -1 ? -1 : 1);
                return 0;
            }
            fs.create_candidate = xfer_remote_parent(fs.create_candidate);
            if (fs.create_candidate.empty() || fs.create_descending) {
                client_deliver(c, -1);
                return 0;
            }
            ++fs.create_depth;
            cs.target_path = fs.create_candidate;
            ftp_post_cwd(c, thunk, static_cast<int>(TransferEvent::WalkParentEntered));
            return 0;
        case TransferEvent::WalkFolderMade: {
            if (r != 0) {
                client_deliver(c, r);
                return 0;
            }
            // The made folder later gets the time of the local folder at the same depth.
            std::string local = cs.current_local_folder;
            for (int i = 0; i < fs.create_depth && !local.empty(); ++i) local = xfer_local_parent(local);
            FileTime t = 0;
            if (!local.empty() && xfer_local_mtime(local, t) == 0) {
                FileEntry* e = list_prepend_entry(fs.remote_folder_times);
                e->name = cs.argument_text;
                e->full_path = fs.create_made;
                ftp_filetime_to_mdtm(e->modtime_text, t);
            }
            cs.target_path = fs.create_made;
            ftp_post_cwd(c, thunk, static_cast<int>(TransferEvent::WalkFolderEntered));
            return 0;
        }
        case TransferEvent::WalkFolderEntered:
            if (r != 0) {
                client_deliver(c, r);
                return 0;
            }
            make_next_folder(c);
            return 0;
        case TransferEvent::FolderTimeSet: {
            if (r != 0) ftp_log(c, "Remote folder time could not be updated", LOG_WARNING);
            FileEntry* e = fs.remote_folder_times.first;
            if (!e) return run_at(TransferEvent::Next, c);
            cs.argument_text = e->modtime_text;
            cs.rename_source = e->name;
            cs.target_path = xfer_remote_parent(e->full_path);
            list_remove_entry(e, fs.remote_folder_times);
            post(c, cs.target_path.empty() ? client_step_finish_ok : ftp_step_cwd,
                 TransferEvent::FolderTimeParentEntered);
            return 0;
        }
        case TransferEvent::FolderTimeParentEntered:
            post(c, ftp_step_set_mtime, TransferEvent::FolderTimeSet);
            return 0;
    }
    return client_unexpected_event(c, TRANSFER_MACHINE, event);
}

}  // namespace

int ftp_transfer_engine(int event, TransferClient* client, int result) { return transfer(event, client, result); }

int ftp_start_transfer(TransferClient* client, const TransferPairList& pairs, const DupeRules& download_rules,
                       const DupeRules& upload_rules) {
    FtpState& fs = ftp_state(client->session);
    list_free_pairs(fs.pairs);
    for (const TransferPair* p = pairs.first; p; p = p->next) {
        TransferPair* copy = list_append_pair(fs.pairs);
        file_entry_copy(copy->local, p->local);
        file_entry_copy(copy->remote, p->remote);
        copy->local.prev = copy->local.next = copy->remote.prev = copy->remote.next = nullptr;
        copy->direction = p->direction;
        copy->mark = p->mark;
    }
    fs.download_rules = download_rules;
    fs.upload_rules = upload_rules;
    // One yield before the first step, so that the starter returns before anything completes.
    return client_post_step(client, client_step_finish_ok, thunk, static_cast<int>(TransferEvent::Next));
}

}  // namespace engine
