// The jobs of a folder pair: one for each entry of the two listings, worked through front first. A job decides
// by the rules and the decision table (sync_run.h) and then reports (a compare run), copies or deletes. Local
// work is done at once; remote work is a sub-operation of the client, after which the job goes on where it
// stood. A folder that is opened is replaced by the jobs of its entries, so the run goes depth first.
#include <fcntl.h>

#include "base/file_hash.h"
#include "base/number_text.h"
#include "base/paths.h"
#include "base/time_text.h"
#include "engine/client/protocol_ops.h"
#include "engine/client/transfer_driver.h"
#include "engine/client/transfer_verify.h"
#include "engine/client/transfer_utils.h"
#include "engine/sync/sync_entries.h"
#include "engine/sync/sync_local.h"
#include "engine/sync/sync_rules.h"
#include "engine/sync/sync_run.h"
#include "engine/sync/sync_state.h"

namespace engine {

namespace {

// What the loop does after a job's step: the job is done; the front of the list changed (go on with it);
// the job waits for the server; the run has ended.
enum class Step { Done, Again, Wait, Stopped };

Step run_job(TransferClient* c, SyncRunState& st, SyncJob& job, StepResult result);

void log(TransferClient* c, const std::string& text, int category) { client_log(c->session, 1, text, category); }

void warn_link(TransferClient* c, const FileEntry& e) {
    log(c, "WARNING: " + xfer_link_skipped_text(e.full_path), LOG_WARNING);
}

// A run by CRC, MD5 or SHA-1 whose server gives no such hash takes every file as different (and so copies every
// one again): said once per run.
void warn_no_hash(TransferClient* c, SyncRunState& st) {
    const int mode = st.options.compare_mode;
    if (st.no_hash_said || (mode != CMP_BY_CRC && mode != CMP_BY_MD5 && mode != CMP_BY_SHA1)) return;
    st.no_hash_said = true;
    const char* hash = mode == CMP_BY_CRC ? "CRC" : mode == CMP_BY_MD5 ? "MD5" : "SHA-1";
    log(c,
        std::string("WARNING: The server offers no ") + hash + " hash, so every file is taken as different",
        LOG_WARNING);
}

void warn_name(TransferClient* c, const std::string& folder, const std::string& name) {
    log(c, "WARNING: Skipping \"" + name + "\" in " + folder + ": it is not a plain file or folder name", LOG_WARNING);
}

// ---------------------------------------------------------------- log lines

const char* diff_line(int mode) {
    switch (mode) {
        case CMP_BY_DATE:
        case CMP_BY_NEWER_DATE: return "[Date Diff] Copying to ";
        case CMP_BY_CRC: return "[CRC Diff] Copying to ";
        case CMP_BY_MD5: return "[MD5 Diff] Copying to ";
        case CMP_BY_SHA1: return "[SHA1 Diff] Copying to ";
        default: return "[Size Diff] Copying to ";
    }
}

// The line that announces a copy or delete (null: none), and whether it names the path on the destination
// side (else the source side). A local-to-local run logs its lines once the work succeeded, the other runs
// before the remote work starts.
struct Announcement {
    const char* text = nullptr;
    bool dest_path = true;
};

Announcement announcement(const SyncRunState& st, Situation situation) {
    const int direction = st.options.direction;
    const bool local = direction == SYNC_DIR_LOCAL_TO_LOCAL;
    switch (situation) {
        case Situation::SourceOnly:
            if (local) return {"[Source Only] Copying to ", true};
            if (direction == SYNC_DIR_REMOTE_TO_LOCAL) return {"[Source Only] Downloading ", false};
            return {};
        case Situation::Diff: return local ? Announcement{diff_line(st.options.compare_mode), true} : Announcement{};
        case Situation::Back:
            if (!local) return {};
            return {st.options.compare_mode == CMP_BY_LARGER_SIZE ? "[Dest Larger] Copying to "
                                                                  : "[Dest Newer] Copying to ",
                    false};
        case Situation::SourceDiff: return {local ? "[Source Diff] Copying to " : "[Source Diff] Overwriting ", true};
        case Situation::DestOnlyCopy:
            if (local) return {"[Dest Only] Copying to ", false};
            if (direction == SYNC_DIR_LOCAL_TO_REMOTE) return {"[Dest Only] Downloading ", true};
            return {};
        case Situation::DestOnlyDelete:
            return {direction == SYNC_DIR_LOCAL_TO_REMOTE ? "[Dest Remove] Deleting " : "[Dest Only] Deleting ", true};
        case Situation::RulesDelete: return {"[Dest Remove] Deleting ", true};
        case Situation::BeforeCopy: return {};
    }
    return {};
}

// Logs the job's announcement of its copy (or delete).
void announce(TransferClient* c, const SyncRunState& st, const SyncJob& job, bool copy) {
    const Announcement a = announcement(st, job.situation);
    if (!a.text) return;
    if (!copy) return log(c, a.text + job.removed, LOG_INFO);
    // A copy forward goes to the destination side, a copy back comes from it.
    const bool dest_is_to = !job.copy_back;
    log(c, a.text + (a.dest_path == dest_is_to ? job.to : job.from), LOG_INFO);
}

// ---------------------------------------------------------------- reports of a compare run

std::string relative_name(const SyncRunState& st, const std::string& path, bool dest_side) {
    const std::string& root = dest_side ? st.dest_root : st.source_root;
    const bool remote = dest_side ? sync_dest_remote(st) : sync_source_remote(st);
    std::string out;
    if (remote)
        remote_path_relative(path, root, out);
    else
        path_relative_to(path, root, out);
    return out;
}

// One entry of the compare list: the entry of the side it belongs to (the destination for bits 2, 64 and 256),
// named below that side's root, with the other side's path in its local path field.
void report(TransferClient* c, const SyncRunState& st, std::uint32_t bits, const SyncJob& job) {
    const bool dest_side = bits == CMP_BIT_DEST_ONLY || bits == CMP_BIT_IN_DEST_FOLDER || bits == CMP_BIT_FACED_FILE;
    const FileEntry& own = dest_side ? job.dest : job.source;
    const FileEntry& other = dest_side ? job.source : job.dest;
    FileEntry* e = list_append_entry(c->session.compare_list);
    e->name = relative_name(st, own.full_path, dest_side);
    e->full_path = own.full_path;
    e->local_path = other.full_path;
    e->type = own.type;
    e->size = own.size;
    e->time_stamp = own.time_stamp;
    e->file_time = own.file_time;
    e->compare_bits = bits;
}

// ---------------------------------------------------------------- copies and deletes

// Copies the job's entry to the other side: forward (source over destination) or back. A local copy is done
// at once and the job goes on with its result; a remote one is a transfer of the client, which keeps the time
// and writes the file whole; a taken folder goes whole.
Step start_copy(TransferClient* c, SyncRunState& st, SyncJob& job, bool back, Situation situation) {
    const FileEntry& from = back ? job.dest : job.source;
    const FileEntry& to = back ? job.source : job.dest;
    const bool from_remote = back ? sync_dest_remote(st) : sync_source_remote(st);
    const bool to_remote = back ? sync_source_remote(st) : sync_dest_remote(st);
    job.phase = JobPhase::Copy;
    job.situation = situation;
    job.copy_back = back;
    job.from = from.full_path;
    job.to = to.full_path;
    std::string error;
    if (!from_remote && !to_remote) {
        const StepResult r =
            sync_local_copy(st, back, job.from, job.to, &error) == 0 ? StepResult::Ok : StepResult::Failed;
        if (r != StepResult::Ok) log(c, "ERROR: " + error, LOG_ERROR);
        return run_job(c, st, job, r);
    }
    // The local folder of a transfer is made (or entered) by descriptor from the run's root and held while the
    // transfer runs, which reaches the local file through it: a folder on the way that was swapped for a link
    // refuses the copy, and one swapped later is not followed.
    std::string local_name;
    const bool local_dest_side = to_remote ? back : !back;
    auto local_folder = std::make_shared<LocalFolder>();
    if (sync_local_parent(st, local_dest_side, to_remote ? job.from : job.to, !to_remote, local_folder.get(),
                          &local_name, &error) != 0) {
        log(c, "ERROR: " + error, LOG_ERROR);
        return run_job(c, st, job, StepResult::Failed);
    }
    announce(c, st, job, true);
    TransferPairList pairs;
    TransferPair* p = list_append_pair(pairs);
    p->direction = from_remote ? TransferDirection::Download : TransferDirection::Upload;
    FileEntry& remote = p->remote;
    FileEntry& local = p->local;
    file_entry_copy(from_remote ? remote : local, from);
    (from_remote ? local : remote).full_path = to.full_path;
    local.folder = std::move(local_folder);
    remote.prev = remote.next = local.prev = local.next = nullptr;
    remote.name = xfer_remote_base_name(remote.full_path);
    local.name = xfer_remote_base_name(local.full_path);
    local.type = remote.type = from.type;
    // A folder copied whole goes no deeper below the run's roots than the run itself.
    p->depth = job.depth;
    const DupeRules overwrite;  // by size, overwrite whatever is there
    client_push_call(c, {sync_run_engine, SyncEvent::Copied},
                     [c, &pairs, rules = TransferRules{overwrite, overwrite, st.verify}](const ProtocolOps&) {
                         return xfer_start_transfer(c, pairs, rules);
                     });
    return Step::Wait;
}

// A copy ended: its line (a local run's announcement, or the failure), and the run counts a failure.
void copied(TransferClient* c, SyncRunState& st, const SyncJob& job, StepResult result) {
    if (result != StepResult::Ok) {
        ++st.failures;
        log(c, "Copy Failed. From: " + job.from + " To: " + job.to, LOG_ERROR);
    } else if (st.options.direction == SYNC_DIR_LOCAL_TO_LOCAL) {
        announce(c, st, job, true);
    }
}

// Deletes a destination entry (a folder with everything in it; a link is deleted itself), then the job goes on
// in phase `then` with the result.
Step start_delete(TransferClient* c, SyncRunState& st, SyncJob& job, const FileEntry& target, Situation situation,
                  JobPhase then) {
    job.phase = then;
    job.situation = situation;
    job.removed = target.full_path;
    FileEntryList entries;
    FileEntry* e = list_append_entry(entries);
    file_entry_copy(*e, target);
    e->prev = e->next = nullptr;
    if (!sync_dest_remote(st)) {
        std::string error;
        const StepResult r = sync_local_delete(st, target.full_path, &error) == 0 ? StepResult::Ok : StepResult::Failed;
        if (r != StepResult::Ok) log(c, "ERROR: " + error, LOG_ERROR);
        return run_job(c, st, job, r);
    }
    announce(c, st, job, false);
    e->name = xfer_remote_base_name(e->full_path);
    client_push_call(c, {sync_run_engine, SyncEvent::Deleted},
                     [c, &entries](const ProtocolOps&) { return xfer_start_delete(c, entries); });
    return Step::Wait;
}

// A delete ended: its line, and the run counts a failure. True when the entry is gone.
bool deleted(TransferClient* c, SyncRunState& st, const SyncJob& job, StepResult result) {
    if (result != StepResult::Ok) {
        ++st.failures;
        log(c, "Delete Failed for " + job.removed, LOG_ERROR);
        return false;
    }
    if (!sync_dest_remote(st)) announce(c, st, job, false);
    return true;
}

// ---------------------------------------------------------------- opening a folder

// The job's folder (on the source or the destination side) is replaced by jobs of `kind` for its entries, each
// with the counterpart path on the other side. A local folder is listed at once, a remote one by the client.
Step open_folder(TransferClient* c, SyncRunState& st, SyncJob& job, bool source_side);

Step expand(TransferClient* c, SyncRunState& st, SyncJob& job, FileEntryList& listing, bool source_side) {
    list_sort_entries(listing);
    const bool remote = source_side ? sync_source_remote(st) : sync_dest_remote(st);
    const bool other_remote = source_side ? sync_dest_remote(st) : sync_source_remote(st);
    const FileEntry& folder = source_side ? job.source : job.dest;
    const FileEntry& counterpart = source_side ? job.dest : job.source;
    std::deque<SyncJob> children;
    for (FileEntry* e = listing.first; e; e = e->next) {
        SyncJob child;
        child.kind = job.kind;
        child.faced = job.faced;
        FileEntry& own = source_side ? child.source : child.dest;
        FileEntry& other = source_side ? child.dest : child.source;
        file_entry_copy(own, *e);
        own.state |= folder.state;
        if (!sync_join(st, remote, folder.full_path, e->name, own.full_path) ||
            !sync_join(st, other_remote, counterpart.full_path, e->name, other.full_path)) {
            warn_name(c, folder.full_path, e->name);
            continue;
        }
        other.name = e->name;
        other.type = e->type;
        child.depth = job.depth + 1;
        (source_side ? child.has_source : child.has_dest) = true;
        children.push_back(std::move(child));
    }
    list_free_entries(listing);
    st.jobs.pop_front();  // `job` is gone from here on
    st.jobs.insert(st.jobs.begin(), std::make_move_iterator(children.begin()), std::make_move_iterator(children.end()));
    return Step::Again;
}

// True (the run ended with 1, the error logged) when a folder at `depth` levels below the roots lies deeper than a
// run goes: a server whose listing repeats itself would otherwise lead each run deeper than the last.
bool too_deep(TransferClient* c, int depth) {
    if (!xfer_folder_too_deep(c->session, depth, "run")) return false;
    sync_finish(c, StepResult::Failed);
    return true;
}

Step open_folder(TransferClient* c, SyncRunState& st, SyncJob& job, bool source_side) {
    const FileEntry& folder = source_side ? job.source : job.dest;
    const bool remote = source_side ? sync_source_remote(st) : sync_dest_remote(st);
    if (too_deep(c, job.depth)) return Step::Stopped;
    job.open_source_side = source_side;
    if (remote) {
        job.phase = JobPhase::Open;
        sync_list_remote(c, folder.full_path, true);
        return Step::Wait;
    }
    FileEntryList listing;
    std::string error;
    if (sync_local_list(st, !source_side, folder, listing, &error) != 0) {
        log(c, "ERROR: " + error, LOG_ERROR);
        log(c, "ERROR: Could not list local folder " + folder.full_path, LOG_ERROR);
        sync_finish(c, StepResult::Failed);
        return Step::Stopped;
    }
    return expand(c, st, job, listing, source_side);
}

// ---------------------------------------------------------------- the kinds of jobs

Step match(TransferClient* c, SyncRunState& st, SyncJob& job) {
    FileEntry& s = job.source;
    FileEntry& d = job.dest;
    if ((job.has_source && s.type == ENTRY_LINK) || (job.has_dest && d.type == ENTRY_LINK)) {
        warn_link(c, job.has_source && s.type == ENTRY_LINK ? s : d);
        return Step::Done;
    }
    if (!job.has_dest) {
        job.kind = JobKind::SourceOnly;
        return Step::Again;
    }
    if (!job.has_source) {
        job.kind = JobKind::DestOnly;
        return Step::Again;
    }
    // Both tests keep their explicit answers in the entries, which a folder pair passes on to its listings.
    sync_include_test(st.options, s);
    sync_remove_test(st.options, d);
    const bool s_folder = s.type == ENTRY_FOLDER;
    const bool d_folder = d.type == ENTRY_FOLDER;
    if (s_folder && d_folder) {
        if (too_deep(c, job.depth)) return Step::Stopped;
        st.folders.push_front(FolderPair{std::move(s), std::move(d), job.depth});
        return Step::Done;
    }
    if (!s_folder && !d_folder) {
        job.kind = JobKind::BothFiles;
        return Step::Again;
    }
    if (!s_folder) {
        job.kind = JobKind::FileOverFolder;
        return Step::Again;
    }
    // A source folder facing a destination file: the folder's entries, then the file.
    job.faced = std::make_shared<FacedFile>();
    job.faced->dest = d;
    SyncJob last = job;
    last.kind = JobKind::FacedFile;
    job.kind = JobKind::InSourceFolder;
    st.jobs.insert(st.jobs.begin() + 1, std::move(last));
    return Step::Again;
}

// The compare facts of two files: listed sizes and times, the remote side's answer where it came, and hashes.
CompareFacts facts_of(TransferClient* c, SyncRunState& st, const SyncJob& job, bool answered) {
    const int mode = st.options.compare_mode;
    CompareFacts f;
    f.source_size = job.source.size;
    f.dest_size = job.dest.size;
    f.source_time = job.source.file_time;
    f.dest_time = job.dest.file_time;
    const bool hashes = mode == CMP_BY_CRC || mode == CMP_BY_MD5 || mode == CMP_BY_SHA1;
    const int kind = mode == CMP_BY_CRC ? HASH_CRC32 : mode == CMP_BY_MD5 ? HASH_MD5 : HASH_SHA1;
    for (bool dest : {false, true}) {
        const bool remote = dest ? sync_dest_remote(st) : sync_source_remote(st);
        std::uint64_t& size = dest ? f.dest_size : f.source_size;
        FileTime& time = dest ? f.dest_time : f.source_time;
        std::string& hash = dest ? f.dest_hash : f.source_hash;
        const std::string& path = dest ? job.dest.full_path : job.source.full_path;
        if (!remote) {
            // Read through the folder the run reaches by descriptor; one it cannot reach gives no hash (which
            // differs from every hash).
            LocalFolder folder;
            std::string name, error;
            if (!hashes || sync_local_parent(st, dest, path, false, &folder, &name, &error) != 0) continue;
            const UniqueFd file = folder.open_file(name, O_RDONLY, 0, &error);
            if (file.get() < 0) {
                log(c, "ERROR: " + error, LOG_ERROR);
                continue;
            }
            xfer_hash_local(kind, file.get(), path, hash, &st.stop);
            continue;
        }
        if (!answered) continue;  // the listed size and time; no hash
        std::uint64_t answered_size = 0;
        FileTime answered_time = 0;
        if (mode == CMP_BY_SIZE || mode == CMP_BY_LARGER_SIZE) {
            if (text_decimal_u64(job.answer, &answered_size)) size = answered_size;
        } else if (mode == CMP_BY_DATE || mode == CMP_BY_NEWER_DATE) {
            if (ftp_mdtm_to_filetime(job.answer, answered_time) == 0) time = answered_time;
        } else {
            hash = job.answer;
        }
    }
    return f;
}

Step both_files(TransferClient* c, SyncRunState& st, SyncJob& job, StepResult result) {
    if (job.phase == JobPhase::Start) {
        if (sync_source_choice(st.options, job.source) != SourceChoice::Take) {
            if (st.compare_only) report(c, st, CMP_BIT_SKIPPED, job);
            return Step::Done;
        }
        if (sync_source_remote(st) || sync_dest_remote(st)) {
            // What the compare mode needs of the remote file; the listing's values where the server does not say.
            job.phase = JobPhase::Attribute;
            job.request = std::make_shared<ClientCall>(
                RequestCall{sync_source_remote(st) ? job.source.full_path : job.dest.full_path, {}});
            const int mode = st.options.compare_mode;
            client_push_call(c, {sync_run_engine, SyncEvent::AttributeRead},
                             [c, mode, request = job.request](const ProtocolOps& ops) {
                                 return ops.compare_attribute ? ops.compare_attribute(c, request, mode) : 1;
                             });
            return Step::Wait;
        }
    }
    const bool answered = job.phase == JobPhase::Attribute && result == StepResult::Ok;
    if (job.phase == JobPhase::Attribute && !answered) warn_no_hash(c, st);
    const CompareVerdict verdict =
        sync_compare(st.options.compare_mode, facts_of(c, st, job, answered), c->session.time_skew);
    if (st.compare_only) {
        report(c, st, verdict == CompareVerdict::Same ? CMP_BIT_SAME : CMP_BIT_DIFFERENT, job);
        return Step::Done;
    }
    if (verdict == CompareVerdict::Forward) return start_copy(c, st, job, false, Situation::Diff);
    if (verdict == CompareVerdict::Back && st.options.sync_flag == 1)
        return start_copy(c, st, job, true, Situation::Back);
    return Step::Done;
}

Step file_over_folder(TransferClient* c, SyncRunState& st, SyncJob& job, StepResult result) {
    if (job.phase == JobPhase::DeleteBeforeCopy) {
        if (!deleted(c, st, job, result)) return Step::Done;  // the folder stays: no copy
        return start_copy(c, st, job, false, Situation::SourceDiff);
    }
    const SourceChoice choice = sync_source_choice(st.options, job.source);
    if (st.compare_only) report(c, st, CMP_BIT_FILE_FOLDER, job);
    if (choice == SourceChoice::Take) {
        if (st.compare_only) return Step::Done;
        return start_delete(c, st, job, job.dest, Situation::BeforeCopy, JobPhase::DeleteBeforeCopy);
    }
    // A skipped file leaves the folder to the destination rules, beginning with the folder itself.
    job.kind = JobKind::InDestFolder;
    return Step::Again;
}

Step source_only(TransferClient* c, SyncRunState& st, SyncJob& job) {
    if (job.source.type == ENTRY_LINK) {
        warn_link(c, job.source);
        return Step::Done;
    }
    switch (sync_source_choice(st.options, job.source)) {
        case SourceChoice::Take:
            if (st.compare_only) {
                report(c, st, CMP_BIT_SOURCE_ONLY, job);
                return Step::Done;
            }
            return start_copy(c, st, job, false, Situation::SourceOnly);
        case SourceChoice::Skip:
            if (st.compare_only) report(c, st, CMP_BIT_SOURCE_ONLY, job);
            return Step::Done;
        case SourceChoice::Open: return open_folder(c, st, job, true);
    }
    return Step::Done;
}

Step dest_only(TransferClient* c, SyncRunState& st, SyncJob& job) {
    if (job.dest.type == ENTRY_LINK) {
        warn_link(c, job.dest);
        return Step::Done;
    }
    switch (sync_dest_choice(st.options, job.dest)) {
        case DestChoice::Keep:
            if (st.compare_only) {
                report(c, st, CMP_BIT_DEST_ONLY, job);
                return Step::Done;
            }
            if (st.options.sync_flag != 1) return Step::Done;
            return start_copy(c, st, job, true, Situation::DestOnlyCopy);
        case DestChoice::Delete:
            if (st.compare_only) {
                report(c, st, CMP_BIT_DEST_ONLY, job);
                return Step::Done;
            }
            return start_delete(c, st, job, job.dest, Situation::DestOnlyDelete, JobPhase::Delete);
        case DestChoice::Open: return open_folder(c, st, job, false);
    }
    return Step::Done;
}

Step in_dest_folder(TransferClient* c, SyncRunState& st, SyncJob& job) {
    if (job.dest.type == ENTRY_LINK) {
        warn_link(c, job.dest);
        return Step::Done;
    }
    const DestChoice choice = sync_dest_choice(st.options, job.dest);
    if (choice == DestChoice::Open) return open_folder(c, st, job, false);
    if (st.compare_only) {
        report(c, st, CMP_BIT_IN_DEST_FOLDER, job);
        return Step::Done;
    }
    if (choice == DestChoice::Keep) return Step::Done;
    return start_delete(c, st, job, job.dest, Situation::RulesDelete, JobPhase::Delete);
}

Step in_source_folder(TransferClient* c, SyncRunState& st, SyncJob& job, StepResult result) {
    if (job.phase == JobPhase::DeleteBeforeCopy) {
        deleted(c, st, job, result);  // the copies follow all the same
        return start_copy(c, st, job, false, Situation::SourceOnly);
    }
    if (job.source.type == ENTRY_LINK) {
        warn_link(c, job.source);
        return Step::Done;
    }
    const bool local_to_local = !sync_source_remote(st) && !sync_dest_remote(st);
    if (st.compare_only && local_to_local && !job.faced->opened) {
        // A local-to-local comparison reports what is in the folder, not the folder itself.
        job.faced->opened = true;
        return open_folder(c, st, job, true);
    }
    const SourceChoice choice = sync_source_choice(st.options, job.source);
    if (choice == SourceChoice::Open) return open_folder(c, st, job, true);
    if (st.compare_only) {
        if (choice == SourceChoice::Take && local_to_local) job.faced->taken = true;
        report(c, st, CMP_BIT_IN_SOURCE_FOLDER, job);
        return Step::Done;
    }
    if (choice == SourceChoice::Skip) return Step::Done;
    // The destination file goes before the first entry that takes its place.
    if (!job.faced->deleted) {
        job.faced->deleted = true;
        return start_delete(c, st, job, job.faced->dest, Situation::BeforeCopy, JobPhase::DeleteBeforeCopy);
    }
    return start_copy(c, st, job, false, Situation::SourceOnly);
}

Step faced_file(TransferClient* c, SyncRunState& st, SyncJob& job) {
    if (st.compare_only) {
        // Local to local, the file is reported only when nothing of the folder would take its place.
        if (!job.faced->taken) report(c, st, CMP_BIT_FACED_FILE, job);
        return Step::Done;
    }
    if (job.faced->deleted || sync_dest_choice(st.options, job.dest) != DestChoice::Delete) return Step::Done;
    return start_delete(c, st, job, job.dest, Situation::RulesDelete, JobPhase::Delete);
}

Step run_job(TransferClient* c, SyncRunState& st, SyncJob& job, StepResult result) {
    switch (job.phase) {
        case JobPhase::Copy: copied(c, st, job, result); return Step::Done;
        case JobPhase::Delete: deleted(c, st, job, result); return Step::Done;
        case JobPhase::Open: {
            FileEntryList listing = std::move(st.remote_listing);
            return expand(c, st, job, listing, job.open_source_side);
        }
        case JobPhase::Start:
        case JobPhase::Attribute:
        case JobPhase::DeleteBeforeCopy: break;
    }
    switch (job.kind) {
        case JobKind::Match: return match(c, st, job);
        case JobKind::BothFiles: return both_files(c, st, job, result);
        case JobKind::FileOverFolder: return file_over_folder(c, st, job, result);
        case JobKind::SourceOnly: return source_only(c, st, job);
        case JobKind::DestOnly: return dest_only(c, st, job);
        case JobKind::InDestFolder: return in_dest_folder(c, st, job);
        case JobKind::InSourceFolder: return in_source_folder(c, st, job, result);
        case JobKind::FacedFile: return faced_file(c, st, job);
    }
    return Step::Done;
}

// Works through the jobs from the front; `resume`: the front job goes on with the result of its remote step.
void work(TransferClient* c, StepResult result, bool resume) {
    SyncRunState& st = sync_state(c);
    while (!st.jobs.empty()) {
        const Step step = run_job(c, st, st.jobs.front(), resume ? result : StepResult::Ok);
        resume = false;
        switch (step) {
            case Step::Done: st.jobs.pop_front(); break;
            case Step::Again: break;
            case Step::Wait:
            case Step::Stopped: return;
        }
    }
    // The pair is done: the next one.
    if (client_post_yield(c, {sync_run_engine, SyncEvent::NextPair}) != 0) return sync_finish(c, StepResult::Failed);
}

}  // namespace

void sync_pair_listed(TransferClient* c) {
    SyncRunState& st = sync_state(c);
    list_sort_entries(st.source_listing);
    list_sort_entries(st.dest_listing);
    const std::string& source_folder = st.pair.source.full_path;
    const std::string& dest_folder = st.pair.dest.full_path;
    for (const SyncMatch& m : sync_match_entries(st.source_listing, st.dest_listing)) {
        SyncJob job;
        const FileEntry& present = m.source ? *m.source : *m.dest;
        if (m.source) file_entry_copy(job.source, *m.source);
        if (m.dest) file_entry_copy(job.dest, *m.dest);
        job.has_source = m.source != nullptr;
        job.has_dest = m.dest != nullptr;
        // The side an entry is missing from: the path it would have there.
        FileEntry& absent = m.source ? job.dest : job.source;
        if (!m.source || !m.dest) {
            const bool absent_remote = m.source ? sync_dest_remote(st) : sync_source_remote(st);
            if (!sync_join(st, absent_remote, m.source ? dest_folder : source_folder, present.name, absent.full_path)) {
                warn_name(c, m.source ? source_folder : dest_folder, present.name);
                continue;
            }
            absent.name = present.name;
            absent.type = present.type;
        }
        job.source.prev = job.source.next = job.dest.prev = job.dest.next = nullptr;
        job.depth = st.pair.depth + 1;
        st.jobs.push_back(std::move(job));
    }
    list_free_entries(st.source_listing);
    list_free_entries(st.dest_listing);
    return work(c, StepResult::Ok, false);
}

void sync_job_resume(TransferClient* c, StepResult result) {
    SyncRunState& st = sync_state(c);
    if (st.jobs.empty()) return sync_finish(c, StepResult::Failed);
    SyncJob& job = st.jobs.front();
    if (job.phase == JobPhase::Attribute) {
        const RequestCall* asked = job.request ? std::get_if<RequestCall>(job.request.get()) : nullptr;
        job.answer = result == StepResult::Ok && asked ? asked->answer : std::string();
        job.request.reset();
    }
    return work(c, result, true);
}

}  // namespace engine
