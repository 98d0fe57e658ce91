// The work state of a run and what its two halves share: the machine of folder pairs and remote steps
// (sync_run.cpp) and the jobs that carry out the decisions for each entry (sync_jobs.cpp).
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "base/records.h"
#include "engine/client/transfer_client.h"
#include "platform/local_folder.h"

namespace engine {

enum class SyncEvent : int {
    NextPair = 10305,
    FolderEntered = 10308,
    FolderListed = 10309,
    AttributeRead = 10371,
    Copied = 10372,
    Deleted = 10373,
    BackInStart = 10374,
};

// What one job of a folder pair is about. A job holds an entry of the source side, of the destination side,
// or of both; the side an entry is missing from holds the name and the path it would have there.
enum class JobKind {
    Match,           // an entry of the pair's listings: decides which of the kinds below it is
    BothFiles,       // a file on both sides: compared by the compare mode
    FileOverFolder,  // a source file where the destination has a folder
    SourceOnly,      // only in the source (or inside a source-only folder that is opened)
    DestOnly,        // only in the destination (or inside such a folder)
    InDestFolder,    // a destination folder that a skipped source file faces, and what is inside it
    InSourceFolder,  // a source folder that a destination file faces, and what is inside it
    FacedFile,       // that destination file, once the source folder's entries are done
};

// Where a job stands after its start: waiting for (or having got) a remote answer, a delete, a copy, a
// folder's listing.
enum class JobPhase { Start, Attribute, DeleteBeforeCopy, Copy, Delete, Open };

// Why a job copies or deletes: chooses the log line.
enum class Situation { SourceOnly, Diff, Back, SourceDiff, DestOnlyCopy, DestOnlyDelete, RulesDelete, BeforeCopy };

// The destination file that a source folder faces: deleted before the first entry of the folder is copied.
struct FacedFile {
    FileEntry dest;
    bool deleted = false;
    // A local-to-local comparison: the source folder has been opened, and one of its entries was taken.
    bool opened = false;
    bool taken = false;
};

struct SyncJob {
    JobKind kind = JobKind::Match;
    JobPhase phase = JobPhase::Start;
    FileEntry source;
    FileEntry dest;
    bool has_source = false;
    bool has_dest = false;
    std::shared_ptr<FacedFile> faced;  // InSourceFolder, FacedFile
    // The action in hand, for its log lines.
    Situation situation = Situation::SourceOnly;
    bool copy_back = false;        // the copy goes from the destination side to the source side
    std::string from, to;          // a copy
    std::string removed;           // a delete
    std::string answer;            // the remote attribute, when it came
    bool open_source_side = true;  // the folder an Open lists
    // The request for the remote attribute (a RequestCall) while its answer is awaited.
    std::shared_ptr<ClientCall> request;
    int depth = 0;  // folder levels of the job's entries below the run's roots (1 for the roots' entries)
};

struct FolderPair {
    FileEntry source;  // full paths and state words of the two folders
    FileEntry dest;
    int depth = 0;  // folder levels below the run's roots (0 for the roots)
};

struct SyncRunState : RunState {
    SyncOptions options;  // direction, compare mode, sync flag, rule modes and rules
    bool compare_only = false;
    int verify = 0;  // the hash kind every file copied to or from a server is checked by, 0 none
    std::string source_root, dest_root;
    // The roots of the local sides (source, destination), held from their first use to the end of the run: every
    // local folder and file of the run is reached from them by descriptor (sync_local.h).
    LocalFolder local_root[2];
    std::string start_remote_folder, start_local_folder;
    // The host's stop (the client's): local copies, deletes and hashes of the run end at the next file or block.
    StopRequest stop;
    int saved_error_limit = 0;
    std::deque<FolderPair> folders;  // still to visit; new pairs go to the front
    FolderPair pair;                 // the pair in hand
    FileEntryList source_listing, dest_listing;
    std::deque<SyncJob> jobs;  // the pair's work, front first
    // The remote listing in hand: of the pair's remote folder, or of a folder a job opens.
    FileEntryList remote_listing;
    std::string remote_folder;
    bool listing_for_job = false;
    int failures = 0;  // copies and deletes that failed
    bool no_hash_said = false;  // the warning that the server gives no hash of the compare mode
    StepResult result = StepResult::Ok;  // what the run ends with
};

SyncRunState& sync_state(TransferClient* client);
bool sync_source_remote(const SyncRunState& st);
bool sync_dest_remote(const SyncRunState& st);

// A child's path on a side: folder + '/' + name. False (nothing joined) for a name that is not one safe
// component where it comes from or goes to a server, or a path that would be too long.
bool sync_join(const SyncRunState& st, bool remote, const std::string& folder, const std::string& name,
               std::string& out);

// ---- the machine (sync_run.cpp)
// The run's machine: `event` is where it goes on when a step it began ends (transfer_client.h, ClientContinuation).
void sync_run_engine(SyncEvent event, TransferClient* client, StepResult result);
// Lists a remote folder into the state's remote listing; then the pair (or the job) goes on.
void sync_list_remote(TransferClient* client, const std::string& folder, bool for_job);
// Ends the run with a result: back into the start folders, then the completion.
void sync_finish(TransferClient* client, StepResult result);
// After a remote step failed: when the connection is gone the run ends (true).
bool sync_connection_lost(TransferClient* client);

// ---- the jobs (sync_jobs.cpp)
// Turns the pair's two listings into jobs and works through them.
void sync_pair_listed(TransferClient* client);
// The remote step of the front job ended with `result` (its answer, listing or copy): the job goes on.
void sync_job_resume(TransferClient* client, StepResult result);

}  // namespace engine
