#include "engine/sftp/sftp_transfer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/paths.h"
#include "base/time_text.h"
#include "engine/client/transfer_utils.h"
#include "engine/net/async_socket.h"
#include "engine/sftp/sftp_file_steps.h"
#include "engine/sftp/sftp_list.h"
#include "engine/sftp/sftp_requests.h"
#include "engine/sftp/sftp_step.h"

namespace ssh {

using engine::ClientSession;
using engine::FileEntry;
using engine::TransferClient;
using engine::TransferPair;

namespace {

enum class TransferEvent : int {
    Next = SFTP_TRANSFER_START,
    DownloadFolderEntered = 191,
    UploadFolderEntered = 192,
    UploadFolderReady = 193,
    UploadFolderMade = 194,
    DownloadFolderListed = 195,
    FileDownloaded = 196,
    FileUploaded = 197,
    FolderWalkParent = 1940,
    FolderWalkMade = 1941,
    FolderWalkEntered = 1942,
    FileWalkParent = 1943,
    FileWalkMade = 1944,
    FileWalkEntered = 1945,
    UploadFileFolderEntered = 1971,
    UploadFileFolderReady = 1973,
    DownloadHashAsked = 1975,
    UploadHashAsked = 1976,
    FolderTimeSet = 1978,
};

constexpr engine::EventName<TransferEvent> TRANSFER_EVENTS[] = {
    {TransferEvent::Next, "next pair"},
    {TransferEvent::DownloadFolderEntered, "download folder entered"},
    {TransferEvent::UploadFolderEntered, "upload folder entered"},
    {TransferEvent::UploadFolderReady, "made upload folder entered"},
    {TransferEvent::UploadFolderMade, "upload folder made"},
    {TransferEvent::DownloadFolderListed, "download folder listed"},
    {TransferEvent::FileDownloaded, "file downloaded"},
    {TransferEvent::FileUploaded, "file uploaded"},
    {TransferEvent::FolderWalkParent, "folder creation: ancestor entered"},
    {TransferEvent::FolderWalkMade, "folder creation: folder made"},
    {TransferEvent::FolderWalkEntered, "folder creation: folder entered"},
    {TransferEvent::FileWalkParent, "file folder creation: ancestor entered"},
    {TransferEvent::FileWalkMade, "file folder creation: folder made"},
    {TransferEvent::FileWalkEntered, "file folder creation: folder entered"},
    {TransferEvent::UploadFileFolderEntered, "upload file's folder entered"},
    {TransferEvent::UploadFileFolderReady, "made upload file's folder entered"},
    {TransferEvent::DownloadHashAsked, "download hash asked"},
    {TransferEvent::UploadHashAsked, "upload hash asked"},
    {TransferEvent::FolderTimeSet, "remote folder time set"},
};
constexpr engine::EventMachine<TransferEvent> TRANSFER_MACHINE{"SFTP transfer", TRANSFER_EVENTS};

using StepFn = int (*)(engine::AsyncSocket*);

int transfer(int event, TransferClient* c, int r);
int thunk(int event, void* owner, int r) { return transfer(event, static_cast<TransferClient*>(owner), r); }

void post(TransferClient* c, StepFn step, TransferEvent event) {
    if (engine::client_post_step(c, step, thunk, static_cast<int>(event)) != 0) engine::client_deliver(c, 1);
}
void next_pair(TransferClient* c) { post(c, engine::client_step_finish_ok, TransferEvent::Next); }
void log_line(TransferClient* c, const std::string& text, int category) {
    engine::client_log(c->session, 1, text, category);
}
int deliver(TransferClient* c, int r) {
    engine::client_deliver(c, r);
    return 0;
}

void cd(TransferClient* c, const std::string& path, TransferEvent event) {
    c->session.target_path = path;
    post(c, sftp_step_cd, event);
}

// ---- the local file of a file step

void close_local(TransferClient* c) {
    engine::file_close(c->control->file);
    SftpState& st = sftp_state(c->session);
    st.in_flight.clear();
    st.handle.clear();
}

// A failed download: the old file stays; what arrived stays in the partial file for a later resume (`keep`), else
// it is removed.
void download_discard(TransferClient* c, bool keep) { engine::dl_failed(sftp_state(c->session).download, keep); }

// The download arrived whole (and matched): the duplicate rule's rename, then the file put in place with the
// server's time. False when that failed (logged; the new file is gone, the old one kept).
bool download_put_in_place(TransferClient* c) {
    ClientSession& cs = c->session;
    SftpState& st = sftp_state(cs);
    if (engine::dl_put_in_place(st.download, cs, st.dupe_action == engine::DUPE_RENAME, cs.rename_suffix) != 0)
        return false;
    if (st.remote_attrs.file_time != 0) engine::xfer_set_local_mtime(st.local_work.full_path, st.remote_attrs.file_time);
    return true;
}

// A failed file: skipped while the error limit allows, else the end of the transfer.
int file_failed(TransferClient* c, bool download) {
    ClientSession& cs = c->session;
    if (cs.error_limit > 0 && cs.error_count < cs.error_limit) {
        ++cs.error_count;
        log_line(c,
                 download ? "Download failed, continuing with transfer until error limit is reached"
                          : "Upload failed, continuing with transfer until error limit is reached",
                 engine::LOG_ERROR);
        next_pair(c);
        return 0;
    }
    return deliver(c, 1);
}

void verify_start(TransferClient* c, bool download) {
    ClientSession& cs = c->session;
    const SftpState& st = sftp_state(cs);
    cs.argument_text = st.remote_work.full_path;
    log_line(c,
             std::string("Verifying file ") + (download ? "download" : "upload") + " by comparing " +
                 engine::xfer_hash_name(cs.hash_kind) + " hashes",
             engine::LOG_INFO);
    const StepFn step = cs.hash_kind == engine::HASH_CRC32 ? sftp_step_check_crc32
                        : cs.hash_kind == engine::HASH_MD5 ? sftp_step_check_md5
                                                           : sftp_step_check_sha1;
    post(c, step, download ? TransferEvent::DownloadHashAsked : TransferEvent::UploadHashAsked);
}

// ---- queueing listed entries

// A listed remote entry as a download pair at the head; links are not followed.
void queue_download(TransferClient* c, const FileEntry& listed) {
    ClientSession& cs = c->session;
    SftpState& st = sftp_state(cs);
    if (listed.type == engine::ENTRY_LINK) {
        log_line(c, "WARNING: " + engine::xfer_link_skipped_text(listed.name), engine::LOG_WARNING);
        return;
    }
    std::string local;
    if (engine::path_append_component(local, cs.current_local_folder == "/" ? std::string() : cs.current_local_folder,
                                      listed.name) != 0) {
        log_line(c, "WARNING: Skipping the listed name \"" + listed.name + "\"", engine::LOG_WARNING);
        return;
    }
    TransferPair* p = engine::xfer_pair_list_push(st.pairs);
    p->depth = st.folder_depth + 1;
    engine::file_entry_copy(p->remote, listed);
    p->remote.full_path = listed.name;
    engine::path_join_remote(p->remote.full_path, cs.current_remote_folder);
    p->local.name = listed.name;
    p->local.type = listed.type;
    p->local.full_path = local;
    p->direction = 1;
}

// A local entry as an upload pair at the head; links to folders and special files are not followed.
void queue_upload(TransferClient* c, const FileEntry& listed, const std::string& remote_folder) {
    SftpState& st = sftp_state(c->session);
    if (listed.type == engine::ENTRY_LINK) {
        log_line(c, "WARNING: " + engine::xfer_link_skipped_text(listed.name), engine::LOG_WARNING);
        return;
    }
    TransferPair* p = engine::xfer_pair_list_push(st.pairs);
    p->depth = st.folder_depth + 1;
    engine::file_entry_copy(p->local, listed);
    p->remote.name = listed.name;
    p->remote.type = listed.type;
    p->remote.full_path = (remote_folder == "/" ? std::string() : remote_folder) + "/" + listed.name;
    p->direction = 0;
}

// ---- creating missing remote folders

bool file_walk(TransferEvent e) {
    return e == TransferEvent::FileWalkParent || e == TransferEvent::FileWalkMade ||
           e == TransferEvent::FileWalkEntered;
}

// The ancestor of `path` `depth` levels up (the path itself at 0).
std::string ancestor(std::string path, int depth) {
    for (int i = 0; i < depth; ++i) path = engine::xfer_remote_parent(path);
    return path;
}

// Starts making the missing folders of the target folder (known not to be accessible); `end` is the event of
// the final change into it.
void walk_start(TransferClient* c, const std::string& target, bool for_file, TransferEvent end) {
    SftpState& st = sftp_state(c->session);
    st.target_folder = target;
    st.creation_end_event = static_cast<int>(end);
    const std::string parent = engine::xfer_remote_parent(target);
    if (target.empty() || target == "/" || parent.empty()) {
        deliver(c, -1);
        return;
    }
    st.creation_depth = 1;
    st.descending = 0;
    cd(c, parent, for_file ? TransferEvent::FileWalkParent : TransferEvent::FolderWalkParent);
}

// The next folder down towards the target: made, or (at the target) entered.
void walk_down(TransferClient* c, bool for_file) {
    SftpState& st = sftp_state(c->session);
    if (st.creation_depth < 1) {
        cd(c, st.target_folder, static_cast<TransferEvent>(st.creation_end_event));
        return;
    }
    --st.creation_depth;
    c->session.target_path = ancestor(st.target_folder, st.creation_depth);
    post(c, sftp_step_mkdir, for_file ? TransferEvent::FileWalkMade : TransferEvent::FolderWalkMade);
}

int walk(TransferEvent event, TransferClient* c, int r) {
    ClientSession& cs = c->session;
    SftpState& st = sftp_state(cs);
    const bool for_file = file_walk(event);
    switch (event) {
        case TransferEvent::FolderWalkParent:
        case TransferEvent::FileWalkParent: {
            if (r == -1) {
                const std::string parent = engine::xfer_remote_parent(cs.target_path);
                if (cs.target_path.size() < 2 || parent.empty() || parent == cs.target_path || st.descending)
                    return deliver(c, -1);
                ++st.creation_depth;
                cd(c, parent, event);
                return 0;
            }
            if (r != 0) return deliver(c, r);
            st.descending = 1;
            walk_down(c, for_file);
            return 0;
        }
        case TransferEvent::FolderWalkMade:
        case TransferEvent::FileWalkMade: {
            if (r != 0) return deliver(c, r);
            // The made folder gets, at the end, the time of the local folder at the same depth.
            std::string local = cs.current_local_folder;
            for (int i = 0; i < st.creation_depth && !local.empty(); ++i) local = engine::xfer_local_parent(local);
            engine::FileTime t = 0;
            if (!local.empty() && engine::xfer_local_mtime(local, t) == 0) {
                FileEntry* e = engine::list_prepend_entry(st.remote_folder_times);
                e->full_path = cs.target_path;
                e->time_stamp = engine::xfer_filetime_to_time_t(t);
            }
            cd(c, cs.target_path, for_file ? TransferEvent::FileWalkEntered : TransferEvent::FolderWalkEntered);
            return 0;
        }
        default:
            if (r != 0) return deliver(c, r);
            walk_down(c, for_file);
            return 0;
    }
}

// ---- the next pair

int next_download_folder(TransferClient* c, TransferPair* p) {
    ClientSession& cs = c->session;
    SftpState& st = sftp_state(cs);
    std::string local = p->local.full_path;
    if (local.empty()) {
        local = p->local.name.empty() ? p->remote.name : p->local.name;
        engine::xfer_local_path_join(local, cs.current_local_folder);
    }
    std::string error;
    if (engine::path_create_dirs(local, &error) != 0) {
        log_line(c, "ERROR: Could not create local folder " + local + ": " + error, engine::LOG_ERROR);
        return deliver(c, 1);
    }
    if (p->remote.file_time != 0) {
        FileEntry* t = engine::list_prepend_entry(st.local_folder_times);
        t->full_path = local;
        t->file_time = p->remote.file_time;
    }
    cs.current_local_folder = local;
    std::string remote = p->remote.full_path.empty() ? p->remote.name : p->remote.full_path;
    engine::path_join_remote(remote, cs.current_remote_folder);
    engine::xfer_pair_list_remove(p, st.pairs);
    cd(c, remote, TransferEvent::DownloadFolderEntered);
    return 0;
}

int next_upload_folder(TransferClient* c, TransferPair* p) {
    ClientSession& cs = c->session;
    SftpState& st = sftp_state(cs);
    std::string local = p->local.full_path.empty() ? p->local.name : p->local.full_path;
    if (p->local.full_path.empty()) engine::xfer_local_path_join(local, cs.current_local_folder);
    std::string remote = p->remote.full_path;
    if (remote.empty()) remote = p->remote.name.empty() ? p->local.name : p->remote.name;
    engine::path_join_remote(remote, cs.current_remote_folder);
    engine::xfer_pair_list_remove(p, st.pairs);
    engine::list_free_entries(st.engine_listing);
    if (engine::xfer_local_list(st.engine_listing, local, 0, "") != 0) {
        log_line(c, "ERROR: Could not list local folder " + local, engine::LOG_ERROR);
        engine::list_free_pairs(st.pairs);
        return deliver(c, 1);
    }
    cs.current_local_folder = local;
    for (FileEntry* e = st.engine_listing.last; e; e = e->prev) queue_upload(c, *e, remote);
    engine::list_free_entries(st.engine_listing);
    cd(c, remote, TransferEvent::UploadFolderEntered);
    return 0;
}

int next_file(TransferClient* c, TransferPair* p) {
    ClientSession& cs = c->session;
    SftpState& st = sftp_state(cs);
    const bool download = p->direction == 1;
    engine::file_entry_copy(st.local_work, p->local);
    engine::file_entry_copy(st.remote_work, p->remote);
    if (st.local_work.full_path.empty()) {
        st.local_work.full_path = st.local_work.name.empty() ? st.remote_work.name : st.local_work.name;
        engine::xfer_local_path_join(st.local_work.full_path, cs.current_local_folder);
    }
    if (st.remote_work.full_path.empty()) {
        st.remote_work.full_path = st.remote_work.name.empty() ? st.local_work.name : st.remote_work.name;
        engine::path_join_remote(st.remote_work.full_path, cs.current_remote_folder);
    }
    engine::xfer_pair_list_remove(p, st.pairs);
    if (download) {
        st.remote_attrs.time_stamp = 0;
        st.remote_attrs.file_time = 0;
        post(c, sftp_step_get, TransferEvent::FileDownloaded);
        return 0;
    }
    const std::string folder = engine::xfer_remote_parent(st.remote_work.full_path);
    if (folder == cs.current_remote_folder)
        post(c, engine::client_step_finish_ok, TransferEvent::UploadFileFolderEntered);
    else
        cd(c, folder, TransferEvent::UploadFileFolderEntered);
    return 0;
}

int next(TransferClient* c) {
    ClientSession& cs = c->session;
    SftpState& st = sftp_state(cs);
    if (st.pairs.empty()) {
        for (FileEntry* e = st.local_folder_times.first; e; e = e->next)
            engine::xfer_set_local_mtime(e->full_path, e->file_time);
        engine::list_free_entries(st.local_folder_times);
        if (!st.remote_folder_times.empty()) return transfer(static_cast<int>(TransferEvent::FolderTimeSet), c, 0);
        engine::list_free_pairs(st.pairs);
        return deliver(c, 0);
    }
    TransferPair* p = st.pairs.first;
    if (engine::xfer_folder_pair_is_link(cs, *p)) {
        engine::xfer_pair_list_remove(p, st.pairs);
        next_pair(c);
        return 0;
    }
    const bool download = p->direction == 1;
    st.folder_depth = p->depth;
    if ((download ? p->remote.type : p->local.type) == engine::ENTRY_FOLDER &&
        engine::xfer_folder_too_deep(cs, p->depth, false)) {
        engine::list_free_pairs(st.pairs);
        return deliver(c, 1);
    }
    if (download && p->remote.type == engine::ENTRY_FOLDER) return next_download_folder(c, p);
    if (!download && p->local.type == engine::ENTRY_FOLDER) return next_upload_folder(c, p);
    return next_file(c, p);
}

int transfer(int event, TransferClient* c, int r) {
    engine::client_trace(c, TRANSFER_MACHINE, event, r);
    ClientSession& cs = c->session;
    SftpState& st = sftp_state(cs);
    const auto e = static_cast<TransferEvent>(event);
    switch (e) {
        case TransferEvent::Next: return next(c);
        case TransferEvent::DownloadFolderEntered:
            if (r != 0) return deliver(c, r);
            sftp_listing_into(c, &st.engine_listing, false);
            engine::list_free_entries(st.engine_listing);
            post(c, sftp_step_list, TransferEvent::DownloadFolderListed);
            return 0;
        case TransferEvent::DownloadFolderListed:
            st.listing_target = nullptr;
            st.handle.clear();
            if (r == 1) return deliver(c, 1);
            for (FileEntry* x = st.engine_listing.last; x; x = x->prev) queue_download(c, *x);
            engine::list_free_entries(st.engine_listing);
            next_pair(c);
            return 0;
        case TransferEvent::FileDownloaded:
            close_local(c);
            if (r != 0) {
                download_discard(c, true);
                return file_failed(c, true);
            }
            if (cs.verify == 1 && st.dupe_action != engine::DUPE_SKIP) {  // a skipped file was not moved
                verify_start(c, true);
                return 0;
            }
            if (!download_put_in_place(c)) return file_failed(c, true);
            next_pair(c);
            return 0;
        case TransferEvent::DownloadHashAsked: {
            const int failed = engine::xfer_verify_result(c, true, r, engine::dl_written_path(st.download));
            if (failed != 0) {
                download_discard(c, false);
                return deliver(c, failed);
            }
            if (!download_put_in_place(c)) return file_failed(c, true);
            next_pair(c);
            return 0;
        }
        case TransferEvent::UploadFolderEntered:
            if (r == 1) return deliver(c, 1);
            if (r == 0) {
                next_pair(c);
                return 0;
            }
            post(c, sftp_step_mkdir, TransferEvent::UploadFolderMade);
            return 0;
        case TransferEvent::UploadFolderMade: {
            if (r == 1) return deliver(c, 1);
            const std::string target = cs.target_path;
            if (r == -1) {
                walk_start(c, target, false, TransferEvent::UploadFolderReady);
                return 0;
            }
            engine::FileTime t = 0;
            if (!cs.current_local_folder.empty() && engine::xfer_local_mtime(cs.current_local_folder, t) == 0) {
                FileEntry* x = engine::list_prepend_entry(st.remote_folder_times);
                x->full_path = target;
                x->time_stamp = engine::xfer_filetime_to_time_t(t);
            }
            cd(c, target, TransferEvent::UploadFolderReady);
            return 0;
        }
        case TransferEvent::UploadFolderReady:
            if (r != 0) return deliver(c, r);
            next_pair(c);
            return 0;
        case TransferEvent::UploadFileFolderEntered:
            if (r == 1) return deliver(c, 1);
            if (r == -1) {
                walk_start(c, engine::xfer_remote_parent(st.remote_work.full_path), true,
                           TransferEvent::UploadFileFolderReady);
                return 0;
            }
            post(c, sftp_step_put, TransferEvent::FileUploaded);
            return 0;
        case TransferEvent::UploadFileFolderReady:
            if (r != 0) return deliver(c, r);
            post(c, sftp_step_put, TransferEvent::FileUploaded);
            return 0;
        case TransferEvent::FileUploaded:
            close_local(c);
            if (r != 0) return file_failed(c, false);
            if (cs.verify == 1 && st.dupe_action != engine::DUPE_SKIP) {
                verify_start(c, false);
                return 0;
            }
            next_pair(c);
            return 0;
        case TransferEvent::UploadHashAsked: {
            const int failed = engine::xfer_verify_result(c, false, r, st.local_work.full_path);
            if (failed != 0) return deliver(c, failed);
            next_pair(c);
            return 0;
        }
        case TransferEvent::FolderWalkParent:
        case TransferEvent::FolderWalkMade:
        case TransferEvent::FolderWalkEntered:
        case TransferEvent::FileWalkParent:
        case TransferEvent::FileWalkMade:
        case TransferEvent::FileWalkEntered: return walk(e, c, r);
        case TransferEvent::FolderTimeSet: {
            if (r == 1) return deliver(c, 1);
            FileEntry* x = st.remote_folder_times.first;
            if (!x) return next(c);
            st.set_time_entry.full_path = x->full_path;
            st.set_time_entry.time_stamp = x->time_stamp;
            engine::list_remove_entry(x, st.remote_folder_times);
            post(c, sftp_step_set_mtime, TransferEvent::FolderTimeSet);
            return 0;
        }
    }
    return engine::client_unexpected_event(c, TRANSFER_MACHINE, event);
}

}  // namespace

void sftp_listing_into(TransferClient* c, engine::FileEntryList* target, bool keep_links) {
    SftpState& st = sftp_state(c->session);
    st.listing_target = target;
    st.listing_insert_mode = 0;
    st.listing_local_folder.clear();
    st.listing_state_reset = 0;
    st.listing_state_bits = 0;
    st.listing_resolve_links = !keep_links;
}

int sftp_transfer_engine(int event, TransferClient* client, int result) { return transfer(event, client, result); }

int sftp_start_transfer(TransferClient* client, const engine::TransferPairList& pairs,
                        const engine::DupeRules& download_rules, const engine::DupeRules& upload_rules) {
    SftpState& st = sftp_state(client->session);
    engine::list_free_pairs(st.pairs);
    for (const TransferPair* p = pairs.first; p; p = p->next) {
        TransferPair* copy = engine::list_append_pair(st.pairs);
        engine::file_entry_copy(copy->local, p->local);
        engine::file_entry_copy(copy->remote, p->remote);
        copy->direction = p->direction;
        copy->mark = p->mark;
    }
    st.download_rules = download_rules;
    st.upload_rules = upload_rules;
    // One yield before the first step, so that the starter returns before anything completes.
    return engine::client_post_step(client, engine::client_step_finish_ok, thunk,
                                    static_cast<int>(TransferEvent::Next));
}

}  // namespace ssh
