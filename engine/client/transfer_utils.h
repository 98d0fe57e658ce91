// What the multi-file transfers share: the duplicate-file decisions, the joining and splitting of remote and
// local paths, the listing of a local folder into FileEntry items and the transfer pair list. (Time conversions:
// time_text.h.)
//
// Local paths are POSIX ('/'-separated, absolute when they begin with '/'); remote paths are '/'-separated too.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/file_object.h"
#include "base/records.h"
#include "platform/local_folder.h"

namespace engine {

struct TransferClient;
struct ClientSession;

// What a transfer does with a target that exists: DUPE_SKIP, DUPE_OVERWRITE, DUPE_RESUME or DUPE_RENAME
// (records.h). Rules compare by size (method DUPE_COMPARE_SIZE) or else by the modification time in whole
// seconds, where two times that differ by at most a time skew above 0 count as the same.
//
// A target that does not exist gives DUPE_OVERWRITE. DUPE_RESUME sets *resume_offset to the target's size;
// a target that is already larger than the source cannot be resumed and is overwritten instead (resuming it
// would leave the old, wrong file in place and report success).
//
// A local file's modification time, from its status.
FileTime xfer_file_time_of(const struct stat& st);

// Download: the local target is the entry `name` of the open folder folder_fd (the folder the download holds);
// remote carries the source's size and file time. A link at that name is decided on by the regular file it
// reaches where the link rule follows it (platform/path_walk.h); one the rule does not follow, or that reaches no
// regular file, counts as no file (DUPE_OVERWRITE): nothing of a link's own status decides. As the download never
// writes through a link, rules that would resume the file a link reaches give DUPE_OVERWRITE: the whole file comes
// and replaces the link, and the file it reached stays as it was.
int xfer_dupe_download_action(const FileEntry& remote, int folder_fd, const std::string& name, int time_skew,
                              const DupeRules& rules, std::uint64_t* resume_offset);
// Upload: `local` is the status of the local source as opened (fstat of the descriptor that sends it); remote
// carries the target's size and file time, and a remote entry whose size and time are both 0 (nothing known about
// it) gives DUPE_OVERWRITE.
int xfer_dupe_upload_action(const struct stat& local, const FileEntry& remote, const DupeRules& rules,
                            std::uint64_t* resume_offset, int time_skew);

// Remote paths (the join itself is path_join_remote of base/paths.h).
// The parent folder: one trailing '/' dropped; "" and "/" give "/"; else everything before the last '/', or "/"
// when that is empty or there is no '/'.
std::string xfer_remote_parent(const std::string& path);
// The last component: one trailing '/' dropped; "" and "/" give ""; else everything after the last '/'.
std::string xfer_remote_base_name(const std::string& path);
// A remote path relative to base: when path is base or lies below it (base followed by '/' in path, or base
// ending in '/'), out := the rest with one leading '/' dropped and 0; otherwise out := the part after the
// last '/' (all of path without one) and 1. An empty base holds every path.
int remote_path_relative(const std::string& path, const std::string& base, std::string& out);

// Local paths.
// Makes a local path absolute in place: a path beginning with '/' is only normalised; a relative one is joined to
// an absolute current local folder and normalised; against a relative or empty folder it is only normalised.
void xfer_local_path_join(std::string& path, const std::string& current_local_folder);
// The parent folder: one trailing '/' dropped; "" and "/" give ""; else everything before the last '/' ("/" for a
// path directly below the root), or "" when there is no '/'.
std::string xfer_local_parent(const std::string& path);
// 0 when the path (joined to the client's current local folder, ".." resolved) names an existing folder, which
// becomes the client's current local folder; 1 otherwise.
[[nodiscard]] int xfer_local_chdir(TransferClient* client, const std::string& path);

// Lists a local folder into a block of entries at the head of `target`, sorted by name (the partial files of
// downloads left out, dl_is_partial_name): the name, the type
// (ENTRY_FOLDER for a folder; ENTRY_FILE for a regular file; ENTRY_LINK for anything else: every symbolic link,
// to a file or a folder, is never followed, and devices, pipes and sockets), the state bits, the full local path
// in full_path and, when remote_folder is not empty, the remote counterpart (remote folder, '/', name) in
// local_path; size and modification time from the file itself. 0, or 1 when the folder cannot be read.
[[nodiscard]] int xfer_local_list(FileEntryList& target, const std::string& folder, std::uint32_t state_bits,
                                  const std::string& remote_folder);
// The same for a folder held open (LocalFolder): read by its descriptor, each entry examined relative to it;
// `folder` is its path for the entries' full paths.
[[nodiscard]] int xfer_local_list_open(FileEntryList& target, const LocalFolder& open_folder, const std::string& folder,
                                       std::uint32_t state_bits, const std::string& remote_folder);

// The warning of every transfer, sync run, pattern and folder trigger that meets a link or special file: it is
// skipped, never followed ("Skipping NAME: links to folders and special files are not followed", after
// "WARNING: " in a transfer's log). A local link to a file
// is skipped as a link to a folder is: another local user who can write the folder could point it at any file.
std::string xfer_link_skipped_text(const std::string& name);
// True (and a warning naming it logged) when a listed name is longer than a local file name may be (NAME_MAX
// bytes; a server on another system may hold such names): a download skips it, as no file or folder of that name
// can be made here, and fetches the rest.
bool xfer_skip_name_too_long(const ClientSession& session, const std::string& name);
// True (and the warning logged) when the pair is a folder pair (either direction) whose local folder is a link: an
// upload would send a tree from outside the one asked for, a download write into one.
bool xfer_folder_pair_is_link(const ClientSession& session, const TransferPair& pair);

// The most folder levels a folder transfer, a remote delete or a synchronisation run walks down below the folders
// it was given (a server folder that lists itself as a subfolder would otherwise be followed until the path grows
// too long, or a run go deeper with each run).
constexpr int XFER_FOLDER_DEPTH_MAX = 100;
// True (the error logged) when a folder at `depth` levels below the given ones lies deeper than that: the work
// ("transfer", "delete", "run") then fails.
bool xfer_folder_too_deep(const ClientSession& session, int depth, const char* work);

// A size the server announced, or none.
constexpr std::int64_t XFER_SIZE_UNKNOWN = -1;

// Whether a binary transfer moved exactly what the server said; every protocol's download and upload end here.
// Download: `length` is what the local file holds at the end (a resumed part included), `offset` where this
// transfer began; `whole` is the file's size the server gave (FTP "SIZE", the SFTP attributes) and `stream` the
// bytes it said it sends (FTP's "150 ... (N bytes)", which servers give for the whole file or for what follows
// the offset). 0 when every size that is known agrees; else 1, with the reason logged as an error: a stream
// that ended early, cut by the server or on the way, and was then reported complete.
[[nodiscard]] int xfer_check_download_length(const ClientSession& session, const std::string& name,
                                             std::uint64_t length, std::uint64_t offset, std::int64_t whole,
                                             std::int64_t stream);
// Upload: `remote` is the size the server reports for the file after the transfer, `local` the local file's.
// 0 when they agree, else 1 (logged).
[[nodiscard]] int xfer_check_upload_length(const ClientSession& session, const std::string& name, std::uint64_t remote,
                                           std::uint64_t local);

// Transfer pairs: a new pair (both entries cleared, direction Download) at the head of the list.
TransferPair* xfer_pair_list_push(TransferPairList& list);
// Unlinks and frees the pair: 0, or 1 for no pair.
int xfer_pair_list_remove(TransferPair* pair, TransferPairList& list);

}  // namespace engine
