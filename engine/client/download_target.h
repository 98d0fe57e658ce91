// The local side of a download, the same for every protocol: where its bytes go, how a stopped download is found
// and resumed by the next run, and how the finished file is put in place.
//
// A download never writes into its target (unless the rules resume a smaller target itself). It writes into the
// target's partial file beside it, ".NAME.part", and renames that over the target once it arrived whole and
// matched, so the old file stays whole until then. A download stopped part-way (a dropped connection, a stopped
// or killed run, a crash) leaves what arrived in the partial file under that fixed name; the next run whose
// rules resume a smaller target continues it (dl_decide), and a run that does not resume replaces it. Temporary
// files of the target that were never given the partial name (a crash in between; an older version wrote whole
// downloads under them) are removed once the target is whole, unless a download may still be writing them: a job
// notes each target it put in place and reads each of their folders once (DownloadsPlaced), not once a file.
//
// Another local user who can write the folder may swap any of these names for a link or a file of theirs. So the
// partial file is written only through the descriptor that made or checked it: a fresh one is made under a
// random name with O_EXCL|O_NOFOLLOW and only then renamed to the partial name; an existing one is resumed only
// when it is a regular file (not a link) with one name, owned by this process's user; and the finished file is
// renamed over the target only while the partial name still names the file this download wrote.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/file_object.h"
#include "base/records.h"
#include "platform/local_folder.h"
#include "platform/unique_fd.h"

namespace engine {

struct ClientSession;

// The targets a multi-file job put in place, by folder: the job's record derives from it (a session whose job
// does not keeps no note). Each folder is keyed by the path the user named (the folder of the target's shown path)
// and keeps the folder the targets were made in while someone else holds it still (the held folder of their local
// entries), and their base names.
struct DownloadsPlaced {
    struct Folder {
        std::weak_ptr<const LocalFolder> held;
        std::set<std::string> names;
    };
    virtual ~DownloadsPlaced() = default;
    std::map<std::string, Folder> by_folder;
};

// Everything a download does to its local files is done in the target's folder, held open, by name (the *at calls
// on its descriptor): no path of the target, its partial file or its temporary file is ever looked up again, and
// nothing needs /proc.
struct DownloadTarget {
    std::string shown;  // the target's path as the user named it, for messages
    // The target's folder when its local entry holds none, opened by the link rule of platform/path_walk.h.
    UniqueFd folder;
    // The folder its local entry holds (FileEntry::folder), which the job keeps while the download runs.
    std::shared_ptr<const LocalFolder> held;
    // Why the target's folder could not be opened by the rule: the download is refused with it (dl_open).
    std::string refused;
    // The folder the target lies in (`folder` or `held`; -1 when refused), and the target's name in it.
    int at = -1;
    std::string name;
    std::string partial;  // the name (in `at`) of the file being written; empty when the target itself is written
    dev_t dev = 0;        // the identity of the file this download writes: a name swapped for another file is
    ino_t ino = 0;        // not ours
    bool resume_partial = false;  // dl_decide chose to continue the partial file
    int write_error = 0;          // the errno of a write into the file being written that failed, 0 none
};

// The partial file's name for a file name: "." + name + ".part" (a name too long for that is cut and followed by
// 16 hexadecimal digits of its hash).
std::string dl_partial_name(const std::string& name);
// True for a name that holds partial data of a download (a partial file, or the temporary name it is made
// under): listings, patterns and sync runs skip it, so that no part of a file passes for the whole.
bool dl_is_partial_name(const std::string& name);

// Where the download of `remote` to the local entry `local` goes: its folder, held by the entry or else opened by the
// link rule, and its name there (a folder that cannot be opened is kept in t.refused). Then the duplicate-file
// decision of the download (xfer_dupe_download_action: a link at the target's name by the file the link rule
// reaches, and never resumed through), with
// the partial file a stopped download left: when the rules resume a smaller target (if_smaller is DUPE_RESUME),
// the decision is not to skip, and a partial file of ours is smaller than the remote file's known size, the
// partial file is resumed: DUPE_RESUME, its size in *resume_offset, t.resume_partial set.
int dl_decide(DownloadTarget& t, const FileEntry& remote, const FileEntry& local, int time_skew,
              const DupeRules& rules, std::uint64_t* resume_offset);

// Opens where the bytes go for the decided action, read and write, never through a link: the partial file when
// resuming it (still of the size `offset` that dl_decide gave), the target itself for another resume (only a regular
// file, never a link), else a fresh, empty partial file. The descriptor, or -1 with the reason logged.
[[nodiscard]] int dl_open(DownloadTarget& t, const ClientSession& session, int action, std::uint64_t offset);

// dl_open into `file` (its path the file written, locked for this download alone): 0, or 1 (logged; nothing left).
[[nodiscard]] int dl_open_file(DownloadTarget& t, const ClientSession& session, int action, std::uint64_t offset,
                               FileObject& file);

// The file a hash check reads (the partial file, or the target when it is written itself) opened for reading: never
// through a link, and only while it is still the file this download wrote. -1 when it cannot be.
[[nodiscard]] UniqueFd dl_open_written(const DownloadTarget& t);
// The path of that file as messages name it: in the user's folder.
std::string dl_written_shown(const DownloadTarget& t);

// The download arrived whole and matched: the duplicate rule's rename of the old target (`keep_old`, with the
// suffix), then the partial file renamed over the target, then the target noted in the session's job
// (DownloadsPlaced) for dl_remove_stale_temps. 0, or 1 with the reason logged (the partial file was replaced by
// another file, or a rename failed: the old target stays as it was).
[[nodiscard]] int dl_put_in_place(DownloadTarget& t, const ClientSession& session, bool keep_old,
                                  const std::string& rename_suffix);

// The temporary files that downloads of the targets `names` made in `folder` (held open) and never renamed to
// the partial name (a crash between making and naming one; an older version wrote whole downloads under them),
// removed after the targets were put in place so that they do not pile up; one reading of the folder for all
// names. Removed is only a regular file of ours with one name, checked through a descriptor opened without
// following a link, that no download holds locked for writing and that has not changed for a minute (a download
// may have just made it), and only while its name still names the file checked; never another name.
void dl_remove_stale_temps(int folder, const std::set<std::string>& names);

// A failed download: with `keep` and something arrived, the partial file stays for the next run to resume; else
// it is removed (only while it is ours). The target is never touched. After a failed write (t.write_error, its
// reason logged by the protocol's step) what is left is said: what arrived kept in the partial file (or in the
// target that was resumed itself) for a later download to resume, or the partial file removed.
void dl_failed(DownloadTarget& t, const ClientSession& session, bool keep);

}  // namespace engine
