// The multi-file transfer driver of every protocol (transfer_driver.h): the walk through the pair list, the
// link, depth and name rules, local and remote folder making, the error limit and the folders' times, over the
// protocol's steps (transfer_steps.h). What an upload places in a remote folder it made itself is known to be new
// there: such a file is sent without asking after its attributes, and such a folder made without first trying to
// change into it (a round trip each on a slow link).
#include "engine/client/transfer_driver.h"

#include <sys/stat.h>

#include <map>
#include <set>

#include "base/paths.h"
#include "base/time_text.h"
#include "engine/client/download_target.h"
#include "engine/client/file_machine.h"
#include "engine/client/local_folders.h"
#include "engine/client/protocol_ops.h"
#include "engine/client/transfer_steps.h"
#include "engine/client/transfer_utils.h"
#include "engine/client/transfer_verify.h"
#include "platform/error_text.h"
#include "platform/path_walk.h"

namespace engine {

namespace {

constexpr EventName<TransferEvent> TRANSFER_EVENTS[] = {
    {TransferEvent::Next, "next pair"},
    {TransferEvent::DownloadFolderEntered, "download folder entered"},
    {TransferEvent::DownloadFolderListed, "download folder listed"},
    {TransferEvent::UploadFolderEntered, "upload folder entered"},
    {TransferEvent::UploadFolderMade, "upload folder made"},
    {TransferEvent::DownloadParentEntered, "download file's folder entered"},
    {TransferEvent::UploadParentEntered, "upload file's folder entered"},
    {TransferEvent::UploadParentMade, "upload file's folder made"},
    {TransferEvent::WalkParentEntered, "creation walk: parent entered"},
    {TransferEvent::WalkFolderMade, "creation walk: folder made"},
    {TransferEvent::WalkFolderEntered, "creation walk: folder entered"},
    {TransferEvent::FolderTimeSet, "remote folder time set"},
    {TransferEvent::FolderTimeParentEntered, "remote folder's parent entered"},
};
constexpr EventMachine<TransferEvent> TRANSFER_MACHINE{"Transfer", TRANSFER_EVENTS};

// A remote folder this transfer made, with the names it placed there since.
struct MadeFolder {
    std::set<std::string> keys;  // by name_key
    bool unsure = false;         // a name was placed whose other spellings name_key cannot tell
};

// The transfer's job record: its arguments and what it keeps from step to step, and the downloads it put in place
// (DownloadsPlaced), whose stale temporary files it removes once per folder.
struct TransferJob : RunState, DownloadsPlaced {
    TransferPairList pairs;
    DupeRules download_rules;
    DupeRules upload_rules;
    int verify = 0;                     // the hash kind every file is checked by, 0 none
    FileEntryList listing;              // the folder in hand, as listed
    FileEntryList local_folder_times;   // full_path, file_time: the local folders a download made
    FileEntryList remote_folder_times;  // full_path, file_time: the remote folders an upload made
    int folder_depth = 0;               // the depth of the folder pair whose listing is queued
    bool queue_failed = false;          // a listed name could not be given a local path
    std::shared_ptr<FileJob> file;      // the file in hand
    // The creation walk: makes the missing folders of create_target, from the deepest one that exists down.
    std::string create_target;
    std::string create_candidate;  // the ancestor being tried
    std::string create_made;       // the folder made last
    std::string create_pending;    // the remote folder whose refused change starts the walk
    int create_depth = 0;          // levels of create_target still to make
    bool create_descending = false;
    TransferEvent create_end = TransferEvent::Next;
    FileEntry folder_time;  // the remote folder whose time is being set
    // The remote folders made, by full path: what is placed in one needs no question whether it is there already.
    std::map<std::string, MadeFolder> made_folders;
    // The local folder of the folder pair given last, held by descriptor: the folder of a file below it is entered
    // from it and held by the file's entry (FileEntry::folder), which reaches the file through it.
    LocalTree local_tree;
    // The folders of the files downloaded by their given paths (a single or a pattern download), by path: each
    // opened once for the run and held since, and every file of the run is made and renamed in it through it.
    std::map<std::string, std::shared_ptr<const LocalFolder>> given_folders;
};

TransferJob& job_of(TransferClient* c) { return static_cast<TransferJob&>(*c->session.job); }
const TransferSteps& steps_of(TransferClient* c) { return *c->ops->steps; }

void log_line(TransferClient* c, const std::string& text, int category) { client_log(c->session, 1, text, category); }

// Removes the stale temporary files of the targets the job put in place, one reading of each folder: the folder
// the targets were made in while it is still held (the job's given folders), else a folder of the tree in hand
// entered from its root by descriptor, else the folder the user named opened by its path.
void remove_stale_temps(TransferJob& job) {
    for (const auto& [path, placed] : job.by_folder) {
        if (const std::shared_ptr<const LocalFolder> held = placed.held.lock()) {
            dl_remove_stale_temps(held->fd(), placed.names);
            continue;
        }
        LocalFolder folder;
        const int r = !path.empty() && xfer_local_tree_holds(job.local_tree, path)
                          ? xfer_local_tree_folder(job.local_tree, path, false, &folder, nullptr)
                          : folder.open(path.empty() ? std::string(".") : path, false);
        if (r == 0) dl_remove_stale_temps(folder.fd(), placed.names);
    }
    job.by_folder.clear();
}

// The transfer ends with `result`; its job goes first, so that the completion may start the next one.
void finish(TransferClient* c, StepResult result) {
    remove_stale_temps(job_of(c));
    c->session.job.reset();
    client_deliver(c, result);
}

void run_at(TransferEvent event, TransferClient* c, StepResult r = StepResult::Ok) {
    xfer_transfer_engine(event, c, r);
}

// Runs a protocol step; the machine goes on with `event` and its status.
void run(TransferClient* c, const XferStep& step, TransferEvent event) {
    if (xfer_begin_step(c, step, {xfer_transfer_engine, event}) != 0) finish(c, StepResult::Failed);
}

// One yield, then `event` with Ok.
void yield_to(TransferClient* c, TransferEvent event) {
    if (client_post_yield(c, {xfer_transfer_engine, event}) != 0) finish(c, StepResult::Failed);
}

void next_pair(TransferClient* c) { yield_to(c, TransferEvent::Next); }

// Changes into a remote folder; when the connection is there for certain, the machine goes on at once.
void enter(TransferClient* c, const std::string& folder, TransferEvent event) {
    if (client_in_remote_folder(c, folder)) {
        run_at(event, c, StepResult::Ok);
        return;
    }
    run(c, steps_of(c).enter(c, folder), event);
}

// Sets the times of the local folders a download made: on the folder itself, entered from the given folder by
// descriptor (the given folder's own by its path, a link's own time there, never its target's).
void apply_local_folder_times(TransferJob& job) {
    for (FileEntry* e = job.local_folder_times.first; e; e = e->next) {
        LocalFolder folder;
        if (!xfer_local_tree_holds(job.local_tree, e->full_path))
            xfer_set_local_mtime(e->full_path, e->file_time);
        else if (xfer_local_tree_folder(job.local_tree, e->full_path, false, &folder, nullptr) == 0)
            xfer_set_local_mtime_fd(folder.fd(), e->file_time);
    }
    list_free_entries(job.local_folder_times);
}

// ---- folders the transfer made

// A name as a server that ignores case or drops trailing dots and spaces sees it; empty when its other spellings
// cannot be told here (a byte beyond ASCII) or nothing is left.
std::string name_key(const std::string& name) {
    std::string key;
    for (const char ch : name) {
        if (static_cast<unsigned char>(ch) >= 0x80) return {};
        key += ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    while (!key.empty() && (key.back() == '.' || key.back() == ' ')) key.pop_back();
    return key;
}

// Places `path` (a file or folder about to be uploaded or made): Absent when its folder is one the transfer made
// and no name placed there before could name the same thing.
RemoteFile place_remote(TransferJob& job, const std::string& path) {
    auto found = job.made_folders.find(xfer_remote_parent(path));
    if (found == job.made_folders.end()) return RemoteFile::Unknown;
    MadeFolder& folder = found->second;
    const std::string key = name_key(xfer_remote_base_name(path));
    if (key.empty()) folder.unsure = true;
    if (folder.unsure) return RemoteFile::Unknown;
    return folder.keys.insert(key).second ? RemoteFile::Absent : RemoteFile::Unknown;
}

// ---- the creation walk

// Starts the walk that makes the missing folders of `target`, whose change was refused; ends with `end` and the
// status of the final change into the target.
void start_creation_walk(TransferClient* c, const std::string& target, TransferEvent end) {
    TransferJob& job = job_of(c);
    job.create_target = target;
    job.create_depth = 1;
    job.create_descending = false;
    job.create_end = end;
    job.create_candidate = xfer_remote_parent(target);
    enter(c, job.create_candidate, TransferEvent::WalkParentEntered);
}

// `path` with its last `depth` components removed.
std::string strip_components(std::string path, int depth) {
    for (int i = 0; i < depth; ++i) path = xfer_remote_parent(path);
    return path;
}

void make_next_folder(TransferClient* c) {
    TransferJob& job = job_of(c);
    if (job.create_depth <= 0) {
        enter(c, job.create_target, job.create_end);
        return;
    }
    --job.create_depth;
    job.create_made = strip_components(job.create_target, job.create_depth);
    run(c, steps_of(c).make_folder(c, job.create_made), TransferEvent::WalkFolderMade);
}

// ---- queueing

// Queues a listed entry in front of the pair list; false for an entry that is skipped.
bool queue_listed(TransferClient* c, const FileEntry& listed, bool download, const std::string& remote_folder,
                  const std::string& local_folder) {
    TransferJob& job = job_of(c);
    if (listed.type == ENTRY_LINK) {
        log_line(c, "WARNING: " + xfer_link_skipped_text(listed.name), LOG_WARNING);
        return false;
    }
    if (download && xfer_skip_name_too_long(c->session, listed.name)) return false;
    TransferPair* p = xfer_pair_list_push(job.pairs);
    p->depth = job.folder_depth + 1;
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
                log_line(c, "ERROR: " + why, LOG_ERROR);
                job.queue_failed = true;
            } else {
                log_line(c, "WARNING: Skipping the listed name \"" + listed.name + "\"", LOG_WARNING);
            }
            xfer_pair_list_remove(p, job.pairs);
            return false;
        }
        p->direction = TransferDirection::Download;
    } else {
        // The local name goes to the server as it is, one name; where a server could read it otherwise it stays.
        std::string why;
        if (path_append_remote_component(remote.full_path, remote_folder, listed.name, &why) != 0) {
            log_line(c,
                     "WARNING: Skipping " + (local_folder == "/" ? "" : local_folder) + "/" + listed.name + ": " + why,
                     LOG_WARNING);
            xfer_pair_list_remove(p, job.pairs);
            return false;
        }
        file_entry_copy(local, listed);
        local.prev = local.next = nullptr;
        remote.name = listed.name;
        remote.type = listed.type;
        p->direction = TransferDirection::Upload;
    }
    return true;
}

// A file ended: the next pair, or (failed, past the error limit) the end of the transfer.
void file_result(TransferClient* c, StepResult r, bool download) {
    ClientSession& cs = c->session;
    job_of(c).file.reset();
    if (r == StepResult::Ok) {
        next_pair(c);
        return;
    }
    if (cs.error_limit > 0 && cs.error_count < cs.error_limit) {
        ++cs.error_count;
        log_line(c,
                 download ? "Download failed, continuing with transfer until error limit is reached"
                          : "Upload failed, continuing with transfer until error limit is reached",
                 LOG_ERROR);
        next_pair(c);
        return;
    }
    return finish(c, StepResult::Failed);
}

// ---- the next pair

// The local folder `path` of a folder pair `depth` levels below the given ones: a given folder is opened by its
// path (or entered from `held_parent`, the folder it was listed in) and held as the tree's root; one below it is
// made (`create`) or entered from the root by descriptor. Into *folder when given: 0, or 1 with the reason in
// *error.
int local_folder(TransferJob& job, const std::string& path, int depth, bool create, LocalFolder* folder,
                 std::string* error, const LocalFolder* held_parent = nullptr) {
    if (depth == 0 || !xfer_local_tree_holds(job.local_tree, path)) {
        remove_stale_temps(job);  // while the folders of the tree in hand are reached through it
        if (xfer_local_tree_open(job.local_tree, path, create, error, held_parent) != 0) return 1;
        return folder ? job.local_tree.root.duplicate(folder, error) : 0;
    }
    LocalFolder made;
    return xfer_local_tree_folder(job.local_tree, path, create, folder ? folder : &made, error);
}

// The folder `path` of a file downloaded by its given path, into *folder: opened by that path on the run's first file
// there and held since. A folder that no longer stands at its path (another user swapped it for a link, or moved
// it away) fails the file: nothing is written where the path leads now, nor into the folder moved away. A folder
// that does not open leaves *folder empty: the file's own open then fails and says why, as for any download. 0, or
// 1 with the reason in *error.
int given_download_folder(TransferJob& job, const std::string& path, std::shared_ptr<const LocalFolder>* folder,
                          std::string* error) {
    const std::string named = path.empty() ? std::string(".") : path;
    auto found = job.given_folders.find(named);
    if (found == job.given_folders.end()) {
        auto opened = std::make_shared<LocalFolder>();
        if (opened->open(named, false) != 0) return 0;
        found = job.given_folders.emplace(named, std::move(opened)).first;
    } else {
        struct stat now {}, held {};
        if (path_walk_stat(named, &now) != 0 || ::fstat(found->second->fd(), &held) != 0 ||
            now.st_dev != held.st_dev || now.st_ino != held.st_ino) {
            set_error(error, "The local folder " + named +
                                 " was moved or replaced while the run wrote into it; nothing more is written there");
            return 1;
        }
    }
    *folder = found->second;
    return 0;
}

void next_download_folder(TransferClient* c, TransferPair* p) {
    ClientSession& cs = c->session;
    TransferJob& job = job_of(c);
    std::string local = p->local.full_path;
    if (local.empty()) {
        local = p->local.name.empty() ? p->remote.name : p->local.name;
        xfer_local_path_join(local, cs.current_local_folder);
    }
    std::string error;
    // A folder the caller holds the parent of (a run's) is made or entered from it.
    if (local_folder(job, local, p->depth, true, nullptr, &error, p->local.folder.get()) != 0) {
        log_line(c, "ERROR: Could not create local folder " + local + ": " + error, LOG_ERROR);
        return finish(c, StepResult::Failed);
    }
    if (p->remote.file_time != 0) {
        FileEntry* t = list_prepend_entry(job.local_folder_times);
        t->full_path = local;
        t->file_time = p->remote.file_time;
    }
    cs.current_local_folder = local;
    std::string remote = p->remote.full_path.empty() ? p->remote.name : p->remote.full_path;
    path_join_remote(remote, cs.current_remote_folder);
    xfer_pair_list_remove(p, job.pairs);
    enter(c, remote, TransferEvent::DownloadFolderEntered);
}

void next_upload_folder(TransferClient* c, TransferPair* p) {
    ClientSession& cs = c->session;
    TransferJob& job = job_of(c);
    std::string local = p->local.full_path.empty() ? p->local.name : p->local.full_path;
    if (p->local.full_path.empty()) xfer_local_path_join(local, cs.current_local_folder);
    std::string remote = p->remote.full_path;
    if (remote.empty()) remote = p->remote.name.empty() ? p->local.name : p->remote.name;
    path_join_remote(remote, cs.current_remote_folder);
    const int depth = p->depth;
    // A folder a pattern chose is entered from the folder it was listed in, held since.
    const std::shared_ptr<const LocalFolder> held_parent = p->local.folder;
    xfer_pair_list_remove(p, job.pairs);
    list_free_entries(job.listing);
    LocalFolder folder;
    std::string error;
    if (local_folder(job, local, depth, false, &folder, &error, held_parent.get()) != 0 ||
        xfer_local_list_open(job.listing, folder, local, 0, remote) != 0) {
        if (!error.empty()) log_line(c, "ERROR: " + error, LOG_ERROR);
        log_line(c, "ERROR: Could not list local folder " + local, LOG_ERROR);
        return finish(c, StepResult::Failed);
    }
    cs.current_local_folder = local;
    for (FileEntry* e = job.listing.last; e; e = e->prev) queue_listed(c, *e, false, remote, local);
    list_free_entries(job.listing);
    job.create_pending = remote;
    // A folder that cannot be there yet is made at once, with no change into it that must fail first.
    if (place_remote(job, remote) == RemoteFile::Absent)
        start_creation_walk(c, remote, TransferEvent::UploadFolderMade);
    else
        enter(c, remote, TransferEvent::UploadFolderEntered);
}

void next_file(TransferClient* c, TransferPair* p) {
    ClientSession& cs = c->session;
    TransferJob& job = job_of(c);
    const bool download = p->direction == TransferDirection::Download;
    job.file = std::make_shared<FileJob>();  // its steps' calls hold it too
    FileJob& file = *job.file;
    file.download = download;
    file.rules = download ? job.download_rules : job.upload_rules;
    file.verify = job.verify;
    file.run = cs.run_flag;
    file_entry_copy(file.local, p->local);
    file_entry_copy(file.remote, p->remote);
    file.local.prev = file.local.next = file.remote.prev = file.remote.next = nullptr;
    if (file.local.full_path.empty()) {
        file.local.full_path = file.local.name.empty() ? file.remote.name : file.local.name;
        xfer_local_path_join(file.local.full_path, cs.current_local_folder);
    }
    if (file.remote.full_path.empty()) {
        file.remote.full_path = file.remote.name.empty() ? file.local.name : file.remote.name;
        path_join_remote(file.remote.full_path, cs.current_remote_folder);
    }
    file.remote.name = xfer_remote_base_name(file.remote.full_path);
    if (file.local.name.empty()) file.local.name = file.remote.name;
    const int depth = p->depth;
    xfer_pair_list_remove(p, job.pairs);
    // A file of a folder pair is reached through its folder, entered from the given folder by descriptor.
    const std::string local_parent = xfer_local_parent(file.local.full_path);
    if (depth > 0 && xfer_local_tree_holds(job.local_tree, local_parent)) {
        std::string error;
        auto folder = std::make_shared<LocalFolder>();
        if (xfer_local_tree_folder(job.local_tree, local_parent, false, folder.get(), &error) != 0) {
            log_line(c, "ERROR: " + error, LOG_ERROR);
            return file_result(c, StepResult::Failed, download);
        }
        file.local.folder = std::move(folder);
    } else if (download && !file.local.folder) {
        std::string error;
        if (given_download_folder(job, local_parent, &file.local.folder, &error) != 0) {
            log_line(c, "ERROR: " + error, LOG_ERROR);
            return file_result(c, StepResult::Failed, download);
        }
    }
    file.known = download ? RemoteFile::Unknown : place_remote(job, file.remote.full_path);
    if (download && !steps_of(c).relative_names) {
        xfer_file_start(c);
        return;
    }
    const std::string parent = xfer_remote_parent(file.remote.full_path);
    const TransferEvent event = download ? TransferEvent::DownloadParentEntered : TransferEvent::UploadParentEntered;
    job.create_pending = parent;
    if (parent == cs.current_remote_folder)
        yield_to(c, event);
    else
        enter(c, parent, event);
}

void next(TransferClient* c) {
    ClientSession& cs = c->session;
    TransferJob& job = job_of(c);
    if (job.pairs.empty()) {
        apply_local_folder_times(job);
        if (!job.remote_folder_times.empty()) return run_at(TransferEvent::FolderTimeSet, c, StepResult::Ok);
        return finish(c, StepResult::Ok);
    }
    TransferPair* p = job.pairs.first;
    if (xfer_folder_pair_is_link(cs, *p)) {
        xfer_pair_list_remove(p, job.pairs);
        next_pair(c);
        return;
    }
    const bool download = p->direction == TransferDirection::Download;
    job.folder_depth = p->depth;
    // A server folder that lists itself as a subfolder would be followed until the path grows too long.
    if ((download ? p->remote.type : p->local.type) == ENTRY_FOLDER && xfer_folder_too_deep(cs, p->depth, "transfer"))
        return finish(c, StepResult::Failed);
    if (download && p->remote.type == ENTRY_FOLDER) return next_download_folder(c, p);
    if (!download && p->local.type == ENTRY_FOLDER) return next_upload_folder(c, p);
    return next_file(c, p);
}

}  // namespace

int xfer_begin_step(TransferClient* client, const XferStep& step, ClientContinuation done) {
    if (step) return step(client, std::move(done));
    done(client, StepResult::Failed);  // it failed before it began (logged)
    return 0;
}

std::shared_ptr<FileJob> xfer_file_in_hand(const TransferClient* client) {
    const auto* job = dynamic_cast<const TransferJob*>(client->session.job.get());
    return job ? job->file : nullptr;
}

void xfer_file_ended(TransferClient* c, StepResult r) { return file_result(c, r, job_of(c).file->download); }

void xfer_transfer_engine(TransferEvent event, TransferClient* c, StepResult r) {
    client_trace(c, TRANSFER_MACHINE, event, r);
    if (!c->session.job) return client_unexpected_event(c, TRANSFER_MACHINE, event);
    ClientSession& cs = c->session;
    TransferJob& job = job_of(c);
    const TransferSteps& steps = steps_of(c);
    switch (event) {
        case TransferEvent::Next: return next(c);
        case TransferEvent::DownloadFolderEntered:
            if (r != StepResult::Ok) return finish(c, r);
            list_free_entries(job.listing);
            run(c, steps.list(c, &job.listing, false), TransferEvent::DownloadFolderListed);
            return;
        case TransferEvent::DownloadFolderListed:
            if (r != StepResult::Ok) return finish(c, StepResult::Failed);
            job.queue_failed = false;
            for (FileEntry* e = job.listing.last; e; e = e->prev)
                queue_listed(c, *e, true, cs.current_remote_folder, cs.current_local_folder);
            list_free_entries(job.listing);
            if (job.queue_failed) return finish(c, StepResult::Failed);
            next_pair(c);
            return;
        case TransferEvent::UploadFolderEntered:
            if (r == StepResult::Refused) {
                start_creation_walk(c, job.create_pending, TransferEvent::UploadFolderMade);
                return;
            }
            if (r != StepResult::Ok) return finish(c, StepResult::Failed);
            next_pair(c);
            return;
        case TransferEvent::DownloadParentEntered:
            if (r != StepResult::Ok) return finish(c, r);
            xfer_file_start(c);
            return;
        case TransferEvent::UploadParentEntered:
            if (r == StepResult::Refused) {
                start_creation_walk(c, job.create_pending, TransferEvent::UploadParentMade);
                return;
            }
            if (r != StepResult::Ok) return finish(c, r);
            xfer_file_start(c);
            return;
        case TransferEvent::UploadFolderMade:
            if (r != StepResult::Ok) return finish(c, r);
            next_pair(c);
            return;
        case TransferEvent::UploadParentMade:
            if (r != StepResult::Ok) return finish(c, r);
            xfer_file_start(c);
            return;
        case TransferEvent::WalkParentEntered: {
            if (r == StepResult::Ok) {
                job.create_descending = true;
                make_next_folder(c);
                return;
            }
            const bool refused = r == StepResult::Refused;
            if (!refused || job.create_candidate.size() < 2)
                return finish(c, refused ? StepResult::Refused : StepResult::Failed);
            job.create_candidate = xfer_remote_parent(job.create_candidate);
            if (job.create_candidate.empty() || job.create_descending) return finish(c, StepResult::Refused);
            ++job.create_depth;
            enter(c, job.create_candidate, TransferEvent::WalkParentEntered);
            return;
        }
        case TransferEvent::WalkFolderMade: {
            if (r != StepResult::Ok) return finish(c, r);
            place_remote(job, job.create_made);
            job.made_folders.try_emplace(job.create_made);
            // The made folder later gets the time of the local folder at the same depth.
            std::string local = cs.current_local_folder;
            for (int i = 0; i < job.create_depth && !local.empty(); ++i) local = xfer_local_parent(local);
            FileTime t = 0;
            if (!local.empty() && xfer_local_mtime(local, t) == 0) {
                FileEntry* e = list_prepend_entry(job.remote_folder_times);
                e->full_path = job.create_made;
                e->file_time = t;
            }
            enter(c, job.create_made, TransferEvent::WalkFolderEntered);
            return;
        }
        case TransferEvent::WalkFolderEntered:
            if (r != StepResult::Ok) return finish(c, r);
            make_next_folder(c);
            return;
        case TransferEvent::FolderTimeSet: {
            if (r != StepResult::Ok) log_line(c, "Remote folder time could not be updated", LOG_WARNING);
            FileEntry* e = job.remote_folder_times.first;
            if (!e) return run_at(TransferEvent::Next, c, StepResult::Ok);
            job.folder_time.full_path = e->full_path;
            job.folder_time.file_time = e->file_time;
            list_remove_entry(e, job.remote_folder_times);
            if (steps.relative_names)
                run(c, steps.enter(c, xfer_remote_parent(job.folder_time.full_path)),
                    TransferEvent::FolderTimeParentEntered);
            else
                run_at(TransferEvent::FolderTimeParentEntered, c, StepResult::Ok);
            return;
        }
        case TransferEvent::FolderTimeParentEntered:
            run(c, steps.set_folder_time(c, job.folder_time.full_path, job.folder_time.file_time),
                TransferEvent::FolderTimeSet);
            return;
    }
    return client_unexpected_event(c, TRANSFER_MACHINE, event);
}

int xfer_start_transfer(TransferClient* client, const TransferPairList& pairs, const TransferRules& rules) {
    auto job = std::make_unique<TransferJob>();
    for (const TransferPair* p = pairs.first; p; p = p->next) {
        TransferPair* copy = list_append_pair(job->pairs);
        file_entry_copy(copy->local, p->local);
        file_entry_copy(copy->remote, p->remote);
        copy->local.prev = copy->local.next = copy->remote.prev = copy->remote.next = nullptr;
        copy->direction = p->direction;
        copy->mark = p->mark;
    }
    job->download_rules = rules.download;
    job->upload_rules = rules.upload;
    job->verify = rules.verify;
    client->session.job = std::move(job);
    // One yield before the first step, so that the starter returns before anything completes.
    if (client_post_yield(client, {xfer_transfer_engine, TransferEvent::Next}) == 0) return 0;
    client->session.job.reset();
    return 1;
}

}  // namespace engine
