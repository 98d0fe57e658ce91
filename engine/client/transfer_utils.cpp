/*
 * Decides what a transfer does with a target that already exists, splits and joins remote and
 * local paths, lists local folders as FileEntry items and checks that a transfer moved the right
 * number of bytes. Both duplicate decisions end in the same comparison: each caller clears the
 * resume offset and rules out a missing target first, then size or time gives an order, the order
 * picks a rule and only a resume sets the offset. The path helpers work on the text alone, except
 * the change of local folder, which also looks at the disk. The checks that skip or fail a
 * transfer log their own reason, so a caller needs only the returned result.
 */
#include "engine/client/transfer_utils.h"

#include <dirent.h>
#include <limits.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/file_hash.h"
#include "base/paths.h"
#include "base/time_text.h"
#include "engine/client/download_target.h"
#include "engine/client/transfer_client.h"
#include "platform/path_walk.h"

namespace engine {

namespace {

// File times count ticks of 100 ns, ten million to the second.
constexpr std::int64_t TICKS_PER_SECOND = 10000000;
constexpr std::int64_t UNIX_EPOCH_SECONDS = 11644473600;  // 1601-01-01 to 1970-01-01

// Floor division, so that times before 1601 still order correctly.
std::int64_t whole_seconds(FileTime t) {
    // C++ division rounds toward zero, so a negative remainder needs one second less: -1 tick
    // gives quotient 0 and remainder -1, hence second -1, while -10000000 ticks divide evenly and
    // stay at -1.
    std::int64_t q = t / TICKS_PER_SECOND;
    return (t % TICKS_PER_SECOND < 0) ? q - 1 : q;
}

// The rule's action for a target that relates to the source as `order` says (-1 smaller or older, 0 the same,
// 1 larger or newer).
int rule_action(const DupeRules& rules, int order) {
    // The order always describes the target, not the source: -1 under a time comparison means the
    // target is older, and if_smaller then applies.
    return order < 0 ? rules.if_smaller : order == 0 ? rules.if_same : rules.if_larger;
}

// Compared rather than subtracted, because the difference of two unsigned sizes would wrap round
// when the target is the smaller one.
int compare_sizes(std::uint64_t target, std::uint64_t source) { return target < source ? -1 : target > source ? 1 : 0; }

// Fractions of a second are dropped before comparing, so file systems or servers that store whole
// seconds only do not make equal files look different. With a skew of 2, a target at second 100
// equals a source at 102 but is older than one at 103.
int compare_times(FileTime target, FileTime source, int time_skew) {
    std::int64_t t = whole_seconds(target);
    std::int64_t s = whole_seconds(source);
    std::int64_t diff = t > s ? t - s : s - t;
    // A skew of 0 or below turns the tolerance off; equal seconds still give 0 through the last
    // line.
    if (time_skew > 0 && diff <= time_skew) return 0;
    return t < s ? -1 : t > s ? 1 : 0;
}

// The common part of both decisions.
int decide(const DupeRules& rules, int time_skew, std::uint64_t target_size, FileTime target_time,
           std::uint64_t source_size, FileTime source_time, std::uint64_t* resume_offset) {
    // The skew plays no part in a size comparison. Any method other than DUPE_COMPARE_SIZE
    // compares times.
    int order = rules.method == DUPE_COMPARE_SIZE ? compare_sizes(target_size, source_size)
                                                  : compare_times(target_time, source_time, time_skew);
    int action = rule_action(rules, order);
    if (action == DUPE_RESUME) {
        // The rule may have been chosen by time, so the sizes still have to be checked here. A
        // target of 700 bytes against a source of 500 is overwritten; one of 300 resumes at offset
        // 300; one of 500 resumes at 500, with nothing left to move.
        if (target_size > source_size) return DUPE_OVERWRITE;
        *resume_offset = target_size;
    }
    return action;
}

}  // namespace

// Shifts the Unix time to the 1601 epoch before scaling, then adds the nanoseconds as 100 ns
// ticks. The epoch of 1970 itself becomes 116444736000000000. Digits below 100 ns are lost.
FileTime xfer_file_time_of(const struct stat& st) {
    return (static_cast<std::int64_t>(st.st_mtim.tv_sec) + UNIX_EPOCH_SECONDS) * TICKS_PER_SECOND +
           st.st_mtim.tv_nsec / 100;
}

int xfer_dupe_download_action(const FileEntry& remote, int folder_fd, const std::string& name, int time_skew,
                              const DupeRules& rules, std::uint64_t* resume_offset) {
    *resume_offset = 0;
    // Filled first with the status of the entry itself, links not followed. Any failure of that
    // call, not just a missing entry, counts as no target.
    struct stat st;
    if (name.empty() || ::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return DUPE_OVERWRITE;
    const bool link = S_ISLNK(st.st_mode);
    // A link counts by the file it reaches where the rule follows it; else there is no file to decide on.
    if (link && (path_walk_stat_at(folder_fd, name, &st) != 0 || !S_ISREG(st.st_mode))) return DUPE_OVERWRITE;
    // For a link, st has by now been overwritten with the status of the file it reaches, so size
    // and time are that file's.
    const int action = decide(rules, time_skew, static_cast<std::uint64_t>(st.st_size), xfer_file_time_of(st),
                              remote.size, remote.file_time, resume_offset);
    // All actions but a resume hold for a link as they are, including a skip decided by the file
    // behind it.
    if (!link || action != DUPE_RESUME) return action;
    // The download never writes through the link: the whole file comes and replaces it.
    *resume_offset = 0;
    return DUPE_OVERWRITE;
}

// The roles are swapped against the download: the remote entry is the target and the local file
// the source, so if_larger means a larger or newer file on the server.
int xfer_dupe_upload_action(const struct stat& local, const FileEntry& remote, const DupeRules& rules,
                            std::uint64_t* resume_offset, int time_skew) {
    *resume_offset = 0;
    if (remote.size == 0 && remote.file_time == 0) return DUPE_OVERWRITE;
    return decide(rules, time_skew, remote.size, remote.file_time, static_cast<std::uint64_t>(local.st_size),
                  xfer_file_time_of(local), resume_offset);
}

// "/a/b/" loses its last slash and gives "/a"; "/a" has its only slash at position 0 and gives
// "/", as does a bare "a". Just one trailing slash is dropped, so "/a//" gives "/a".
std::string xfer_remote_parent(const std::string& path) {
    std::string p = path;
    if (!p.empty() && p.back() == '/') p.pop_back();
    if (p.empty()) return "/";
    std::size_t cut = p.rfind('/');
    if (cut == std::string::npos || cut == 0) return "/";
    return p.substr(0, cut);
}

// "/a/b/" gives "b", and a name without a slash comes back whole.
std::string xfer_remote_base_name(const std::string& path) {
    std::string p = path;
    if (!p.empty() && p.back() == '/') p.pop_back();
    std::size_t cut = p.rfind('/');
    return cut == std::string::npos ? p : p.substr(cut + 1);
}

// With base /data, the path /data/x leaves "x" and returns 0, and /data itself leaves an empty
// string and 0. /database/x has 'b' where the slash should be, so it falls back to its last
// component "x" and returns 1. The emptiness test comes first because back() must not be called on
// an empty base.
int remote_path_relative(const std::string& path, const std::string& base, std::string& out) {
    // The base must end at a folder boundary: /data holds /data/x, not /database/x.
    const bool at_boundary = base.empty() || path.size() == base.size() || base.back() == '/' ||
                             (path.size() > base.size() && path[base.size()] == '/');
    if (path.size() >= base.size() && path.compare(0, base.size(), base) == 0 && at_boundary) {
        out = path.substr(base.size());
        if (!out.empty() && out[0] == '/') out.erase(0, 1);
        return 0;
    }
    std::string::size_type slash = path.rfind('/');
    out = slash == std::string::npos ? path : path.substr(slash + 1);
    return 1;
}

void xfer_local_path_join(std::string& path, const std::string& current_local_folder) {
    // A leading backslash counts as absolute as well, so such a path is not joined to the current
    // folder and goes to the normalisation as it stands.
    bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\');
    if (!absolute && !current_local_folder.empty() && current_local_folder[0] == '/') {
        std::string joined = current_local_folder;
        if (joined.back() != '/') joined += '/';
        path = joined + path;
    }
    path_normalize_local(path);
}

// Climbing by repeated calls comes to an end, as the root and a bare name both give an empty
// string: "/a/b", "/a", "/", "". xfer_remote_parent differs here, since it stays at "/".
std::string xfer_local_parent(const std::string& path) {
    std::string p = path;
    if (!p.empty() && p.back() == '/') p.pop_back();
    std::size_t cut = p.rfind('/');
    if (p.empty() || cut == std::string::npos) return "";
    return cut == 0 ? "/" : p.substr(0, cut);
}

int xfer_local_chdir(TransferClient* client, const std::string& path) {
    // All the work is done on a copy, and the session's folder is assigned only after the check
    // succeeds, so a failed change leaves the client where it was.
    std::string p = path;
    const std::string& current = client->session.current_local_folder;
    if (current.empty())
        path_normalize_local(p);
    else
        xfer_local_path_join(p, current);
    path_remove_dotdot(p);
    // Only a result of exactly 1 from path_is_dir is accepted; any other value refuses the change.
    if (p.empty() || path_is_dir(p) != 1) return 1;
    client->session.current_local_folder = p;
    return 0;
}

int xfer_local_list(FileEntryList& target, const std::string& folder, std::uint32_t state_bits,
                    const std::string& remote_folder) {
    LocalFolder open_folder;
    // An empty folder is opened as ".", but the entries' full paths are still built from the empty
    // string that was passed in.
    if (open_folder.open(folder.empty() ? "." : folder, false) != 0) return 1;
    return xfer_local_list_open(target, open_folder, folder, state_bits, remote_folder);
}

// Entries go into the target one at a time, so a return of 1 part way through leaves those already
// added in the list.
int xfer_local_list_open(FileEntryList& target, const LocalFolder& open_folder, const std::string& folder,
                         std::uint32_t state_bits, const std::string& remote_folder) {
    std::vector<LocalFolderEntry> entries;
    if (open_folder.list(&entries) != 0) return 1;
    // The names are compared byte by byte, without regard to locale, so "B" sorts before "a".
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    FileEntry* previous = nullptr;
    for (const LocalFolderEntry& entry : entries) {
        const std::string& name = entry.name;
        const struct stat& st = entry.st;
        if (dl_is_partial_name(name)) continue;
        std::string full;
        if (path_append_component(full, folder, name) != 0) return 1;
        // The default covers whatever the two tests below do not recognise, so a new kind of file
        // is treated as something not to follow.
        int type = ENTRY_LINK;
        if (S_ISDIR(st.st_mode)) {
            type = ENTRY_FOLDER;
        } else if (S_ISREG(st.st_mode)) {
            type = ENTRY_FILE;
        }
        // The first entry goes to the head and each later one behind its predecessor. This keeps
        // the sorted order and puts the whole block before what the list already held; prepending
        // each would reverse it.
        FileEntry* e = previous ? list_insert_entry_after(target, previous) : list_prepend_entry(target);
        if (!e) return 1;
        previous = e;
        e->name = name;
        e->type = type;
        e->state = state_bits;
        e->full_path = full;
        if (!remote_folder.empty()) {
            e->local_path = remote_folder;
            // A remote folder of "/" already ends in a slash and gives "/name"; "/in" needs one
            // added to give "/in/name".
            if (e->local_path.back() != '/') e->local_path += '/';
            e->local_path += name;
        }
        e->size = type == ENTRY_FILE ? static_cast<std::uint64_t>(st.st_size) : 0;
        // The same modification time is kept twice: as 100 ns ticks since 1601 in file_time and as
        // whole seconds since 1970 in time_stamp.
        e->file_time = xfer_file_time_of(st);
        e->time_stamp = st.st_mtim.tv_sec;
    }
    return 0;
}

std::string xfer_link_skipped_text(const std::string& name) {
    return "Skipping " + name + ": links to folders and special files are not followed";
}

bool xfer_skip_name_too_long(const ClientSession& session, const std::string& name) {
    // The limit counts bytes, not characters: where NAME_MAX is 255, a name of 128 two-byte UTF-8
    // letters has 256 bytes and is skipped.
    if (name.size() <= NAME_MAX) return false;
    client_log(session, 1,
               "WARNING: Skipping the listed name \"" + name + "\": it is longer than the " + std::to_string(NAME_MAX) +
                   " bytes a local file name may have",
               LOG_WARNING);
    return true;
}

bool xfer_folder_pair_is_link(const ClientSession& session, const TransferPair& p) {
    // The type is read from the source side of the pair, the remote entry for a download and the
    // local one for an upload.
    const FileEntry& typed = p.direction == TransferDirection::Download ? p.remote : p.local;
    if (typed.type != ENTRY_FOLDER) return false;
    std::string local =
        p.local.full_path.empty() ? (p.local.name.empty() ? p.remote.name : p.local.name) : p.local.full_path;
    // The local path comes from the full path, else the local name, else the remote name, and may
    // still be relative, so it is joined to the session's folder before the link test.
    xfer_local_path_join(local, session.current_local_folder);
    if (!xfer_local_is_link(local)) return false;
    client_log(session, 1, "WARNING: " + xfer_link_skipped_text(local), LOG_WARNING);
    return true;
}

bool xfer_folder_too_deep(const ClientSession& session, int depth, const char* work) {
    // The limit itself is allowed: depth 100 passes and 101 fails.
    if (depth <= XFER_FOLDER_DEPTH_MAX) return false;
    client_log(session, 1,
               "ERROR: The folder tree is more than " + std::to_string(XFER_FOLDER_DEPTH_MAX) +
                   " levels deep, the most that is followed; the " + work + " failed",
               LOG_ERROR);
    return true;
}

// The whole size decides alone when it is known, and the stream size is used only without it. Any
// negative value means unknown, while 0 is a real size, so an announced empty file must arrive
// empty. With neither size known there is nothing to compare and the result is 0.
int xfer_check_download_length(const ClientSession& session, const std::string& name, std::uint64_t length,
                               std::uint64_t offset, std::int64_t whole, std::int64_t stream) {
    std::uint64_t got = length;
    std::uint64_t want = 0;
    if (whole >= 0) {
        want = static_cast<std::uint64_t>(whole);
        if (got == want) return 0;
    } else if (stream >= 0) {
        // The stream's size counts the whole file or what follows the offset, by the server's habit.
        want = static_cast<std::uint64_t>(stream);
        // For a file of 1000 bytes resumed at 400, a server may announce 1000 or 600; both pass,
        // as 1000 matches directly and 1000 - 400 matches 600. Testing length against offset first
        // keeps the unsigned subtraction from wrapping.
        if (got == want || (length >= offset && length - offset == want)) return 0;
        // Makes the message count what this transfer brought: 900 bytes held after an offset of
        // 400, with 600 announced, reads as 500 of 600.
        if (offset > 0 && length >= offset) got = length - offset;
    } else {
        return 0;
    }
    client_log(session, 1,
               got < want ? "ERROR: Download of " + name + " ended early: " + std::to_string(got) + " of " +
                                std::to_string(want) + " bytes arrived"
                          : "ERROR: Download of " + name + " received " + std::to_string(got) +
                                " bytes, more than the " + std::to_string(want) + " the server announced",
               LOG_ERROR);
    return 1;
}

int xfer_check_upload_length(const ClientSession& session, const std::string& name, std::uint64_t remote,
                             std::uint64_t local) {
    // Only an exact match passes, so this suits transfers that send bytes unchanged; a conversion
    // of line ends would alter the size.
    if (remote == local) return 0;
    client_log(session, 1,
               remote < local ? "ERROR: Upload of " + name + " ended early: the server holds " +
                                    std::to_string(remote) + " of " + std::to_string(local) + " bytes"
                              : "ERROR: Upload of " + name + ": the server holds " + std::to_string(remote) +
                                    " bytes, more than the " + std::to_string(local) + " sent",
               LOG_ERROR);
    return 1;
}

// The list owns the pair. The returned pointer is for use only while the pair stays in the list.
TransferPair* xfer_pair_list_push(TransferPairList& list) { return list.push_front(std::make_unique<TransferPair>()); }

int xfer_pair_list_remove(TransferPair* pair, TransferPairList& list) {
    if (!pair) return 1;
    // The pair is destroyed here, so the caller must read its next element before the call and not
    // use the pointer afterwards.
    list.erase(pair);
    return 0;
}

}  // namespace engine
