#include "engine/client/download_target.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/time_text.h"
#include "engine/client/transfer_client.h"
#include "engine/client/transfer_utils.h"
#include "platform/path_walk.h"
#include "platform/replace_file.h"

namespace engine {

namespace {

constexpr std::size_t PARTIAL_BASE_MAX = 200;  // "." + 200 + "-" + 16 + ".part" stays below NAME_MAX
constexpr const char PARTIAL_SUFFIX[] = ".part";

std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A partial file of ours: a regular file with one name, owned by this process's user.
bool usable_partial(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
}

void log_error(const ClientSession& session, const std::string& text) { client_log(session, 1, text, LOG_ERROR); }

bool still_ours(const DownloadTarget& t) {
    struct stat st;
    return !t.partial.empty() && ::fstatat(t.at, t.partial.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode) && st.st_dev == t.dev && st.st_ino == t.ino;
}

int remember(DownloadTarget& t, int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return -1;
    }
    t.dev = st.st_dev;
    t.ino = st.st_ino;
    return fd;
}

// The partial file a stopped download left, opened for writing: only one of ours (never through a link), still
// of the size the decision saw.
int open_partial(DownloadTarget& t, std::uint64_t offset) {
    const std::string partial = dl_partial_name(t.name);
    int fd = ::openat(t.at, partial.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !usable_partial(st) || static_cast<std::uint64_t>(st.st_size) != offset) {
        ::close(fd);
        return -1;
    }
    t.partial = partial;
    return remember(t, fd);
}

// The target itself for a resume: never through a link, and only when it is a regular file.
// *said: a failure's reason was logged.
int open_target(DownloadTarget& t, const ClientSession& session, bool* said) {
    int fd = ::openat(t.at, t.name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
        errno = EINVAL;
    }
    *said = fd < 0 && (errno == ELOOP || errno == EINVAL);
    if (*said)
        log_error(session, "ERROR: The local file " + t.shown + " is a link or no regular file; it is not resumed");
    return fd < 0 ? fd : remember(t, fd);
}

// A fresh, empty partial file: made under a name nobody else can have chosen, then given the partial name (which
// replaces whatever had that name, a link itself and never what it points to). Where the name cannot be taken
// (a file of another user in a folder with the sticky bit), the download stays under the name it was made with.
int open_fresh(DownloadTarget& t) {
    std::string temp;
    int fd = replace_temp_create(t.at, t.name, 0666, &temp);
    if (fd < 0) return -1;
    const std::string partial = dl_partial_name(t.name);
    t.partial = ::renameat(t.at, temp.c_str(), t.at, partial.c_str()) == 0 ? partial : temp;
    return remember(t, fd);
}

// What a failed write leaves in the file `shown`, of `size` bytes.
std::string kept_text(const std::string& shown, off_t size) {
    return "What arrived is kept in " + shown + " (" + std::to_string(size) + " bytes) for a later download to resume";
}

// A temporary file younger than this may belong to a download that has just made it and not yet locked it.
constexpr time_t STALE_TEMP_AGE_S = 60;
// The temporary name of a partial file: "." + the target's name cut to this + ".part-" + 12 hexadecimal digits
// (as replace_temp_name makes it).
constexpr std::size_t TEMP_BASE_MAX = 180;
constexpr std::size_t TEMP_SUFFIX_SIZE = 18;

std::string temp_base(const std::string& name) {
    return name.size() > TEMP_BASE_MAX ? name.substr(0, TEMP_BASE_MAX) : name;
}

// Notes a target put in place in the job that the session runs, if it keeps such notes.
void note_placed(const ClientSession& session, const DownloadTarget& t) {
    auto* placed = dynamic_cast<DownloadsPlaced*>(session.job.get());
    if (!placed) return;
    DownloadsPlaced::Folder& folder = placed->by_folder[xfer_local_parent(t.shown)];
    if (t.held) folder.held = t.held;
    folder.names.insert(temp_base(t.name));
}

// Removes the entry `name` of the folder `at` when it is a stale temporary file of ours (dl_remove_stale_temps).
void remove_if_stale(int at, const char* name, time_t now) {
    struct stat seen, opened;
    if (::fstatat(at, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !usable_partial(seen) ||
        now - seen.st_mtime < STALE_TEMP_AGE_S)
        return;
    const int fd = ::openat(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    // A download writes under a temporary name it could not rename, and holds it locked while it does.
    if (::fstat(fd, &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino &&
        usable_partial(opened) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(at, name, &seen, AT_SYMLINK_NOFOLLOW) == 0 && seen.st_dev == opened.st_dev &&
        seen.st_ino == opened.st_ino)
        ::unlinkat(at, name, 0);
    ::close(fd);
}

}  // namespace

std::string dl_partial_name(const std::string& name) {
    if (name.size() <= PARTIAL_BASE_MAX + 17) return "." + name + PARTIAL_SUFFIX;
    char hash[24];
    std::snprintf(hash, sizeof hash, "-%016llx", static_cast<unsigned long long>(fnv1a(name)));
    return "." + name.substr(0, PARTIAL_BASE_MAX) + hash + PARTIAL_SUFFIX;
}

bool dl_is_partial_name(const std::string& name) {
    if (name.size() < 2 || name[0] != '.') return false;
    if (ends_with(name, PARTIAL_SUFFIX)) return name.size() > sizeof PARTIAL_SUFFIX;
    // The temporary name a partial file is made under: ".part-" and 12 hexadecimal digits.
    const std::size_t at = name.rfind(".part-");
    if (at == std::string::npos || at == 0 || name.size() != at + 18) return false;
    return name.find_first_not_of("0123456789abcdef", at + 6) == std::string::npos;
}

int dl_decide(DownloadTarget& t, const FileEntry& remote, const FileEntry& local, int time_skew,
              const DupeRules& rules, std::uint64_t* resume_offset) {
    t.shown = local.full_path;
    t.partial.clear();
    t.resume_partial = false;
    t.folder.reset();
    t.held = local.folder;
    t.refused.clear();
    t.at = -1;
    t.name.clear();
    if (!local.folder) {
        t.folder.reset(path_walk_open_parent(local.full_path, &t.name, &t.refused));
        if (t.folder.get() < 0) {
            if (t.refused.empty()) t.refused = std::strerror(errno);
            return DUPE_OVERWRITE;  // nothing is looked at there: dl_open refuses the download
        }
        t.refused.clear();
        t.at = t.folder.get();
    } else {
        t.at = local.folder->fd();
        t.name = file_entry_local_name(local);
    }
    const int action = xfer_dupe_download_action(remote, t.at, t.name, time_skew, rules, resume_offset);
    if ((action != DUPE_OVERWRITE && action != DUPE_RESUME) || rules.if_smaller != DUPE_RESUME || remote.size == 0)
        return action;
    struct stat st;
    if (::fstatat(t.at, dl_partial_name(t.name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !usable_partial(st) ||
        static_cast<std::uint64_t>(st.st_size) >= remote.size)
        return action;
    t.resume_partial = true;
    *resume_offset = static_cast<std::uint64_t>(st.st_size);
    return DUPE_RESUME;
}

int dl_open(DownloadTarget& t, const ClientSession& session, int action, std::uint64_t offset) {
    t.partial.clear();
    t.write_error = 0;
    t.dev = 0;
    t.ino = 0;
    int fd = -1;
    bool said = false;  // the reason is logged already
    struct stat st;
    if (!t.refused.empty()) {
        log_error(session, "ERROR: Cannot open " + t.shown + ": " + t.refused);
        said = true;
    } else if (::fstatat(t.at, t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        // Nothing could be put in its place: the file is not fetched at all.
        errno = EISDIR;
    } else if (action == DUPE_RESUME && t.resume_partial) {
        fd = open_partial(t, offset);
        said = fd < 0;
        if (said) log_error(session, "ERROR: The partial file of " + t.shown + " changed; it is not resumed");
    } else if (action == DUPE_RESUME) {
        fd = open_target(t, session, &said);
    } else {
        fd = open_fresh(t);
    }
    if (fd < 0) {
        if (!said) log_error(session, "ERROR: Cannot open " + t.shown + ": " + std::strerror(errno));
        log_error(session, "Could not open local file");
        t.partial.clear();
    }
    return fd;
}

int dl_open_file(DownloadTarget& t, const ClientSession& session, int action, std::uint64_t offset,
                 FileObject& file) {
    const int fd = dl_open(t, session, action, offset);
    file_set_path(file, dl_written_shown(t));
    if (fd < 0) return 1;
    if (file_adopt(file, fd, action == DUPE_RESUME ? FILE_MODE_APPEND : FILE_MODE_WRITE) != 0) {
        log_error(session, "ERROR: Cannot open " + file.path + ": " + std::strerror(file.last_error));
        log_error(session, "Could not open local file");
        dl_failed(t, session, false);
        return 1;
    }
    return 0;
}

UniqueFd dl_open_written(const DownloadTarget& t) {
    const std::string& name = t.partial.empty() ? t.name : t.partial;
    UniqueFd fd(::openat(t.at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ((t.dev != 0 || t.ino != 0) && (st.st_dev != t.dev || st.st_ino != t.ino)))
        return UniqueFd();
    return fd;
}

std::string dl_written_shown(const DownloadTarget& t) {
    if (t.partial.empty()) return t.shown;
    // The partial file lies beside the target: in the folder the user named.
    return t.shown.substr(0, t.shown.rfind('/') + 1) + t.partial;
}

int dl_put_in_place(DownloadTarget& t, const ClientSession& session, bool keep_old, const std::string& rename_suffix) {
    const std::string& shown = t.shown;
    struct stat st;
    if (keep_old && ::fstatat(t.at, t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        const std::string kept = t.name + rename_suffix;
        if (::renameat(t.at, t.name.c_str(), t.at, kept.c_str()) != 0) {
            log_error(session, "ERROR: Could not rename local file " + shown + " to " + shown + rename_suffix + ": " +
                                   std::strerror(errno));
            dl_failed(t, session, false);
            return 1;
        }
        client_log(session, 1, "Renaming duplicate file based on user defined rules", LOG_INFO);
    }
    if (t.partial.empty()) {
        note_placed(session, t);
        return 0;
    }
    if (!still_ours(t)) {
        log_error(session, "ERROR: The temporary file " + dl_written_shown(t) + " was replaced by another file; " +
                               shown + " is left as it was");
        t.partial.clear();
        return 1;
    }
    if (::renameat(t.at, t.partial.c_str(), t.at, t.name.c_str()) != 0) {
        log_error(session, "ERROR: Could not replace local file " + shown + ": " + std::strerror(errno));
        dl_failed(t, session, false);
        return 1;
    }
    t.partial.clear();
    note_placed(session, t);
    return 0;
}

void dl_remove_stale_temps(int folder, const std::set<std::string>& names) {
    if (names.empty()) return;
    const int at = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return;
    DIR* listing = ::fdopendir(at);
    if (!listing) {
        ::close(at);
        return;
    }
    const time_t now = ::time(nullptr);
    while (const dirent* e = ::readdir(listing)) {
        const std::string name = e->d_name;
        // "." + a noted name + ".part-" + 12 hexadecimal digits.
        if (name.size() <= TEMP_SUFFIX_SIZE + 1 || !dl_is_partial_name(name) || ends_with(name, PARTIAL_SUFFIX) ||
            !names.count(name.substr(1, name.size() - 1 - TEMP_SUFFIX_SIZE)))
            continue;
        remove_if_stale(::dirfd(listing), name.c_str(), now);
    }
    ::closedir(listing);
}

void dl_failed(DownloadTarget& t, const ClientSession& session, bool keep) {
    const bool say = t.write_error != 0;
    t.write_error = 0;
    struct stat st;
    if (t.partial.empty()) {
        // The target was resumed itself: what arrived stays in it.
        if (say && ::fstatat(t.at, t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            client_log(session, 1, kept_text(t.shown, st.st_size), LOG_INFO);
        return;
    }
    const std::string shown = dl_written_shown(t);
    const bool ours = still_ours(t);  // a name someone else swapped is left alone
    const bool arrived =
        ours && ::fstatat(t.at, t.partial.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_size > 0;
    // Kept only under the partial name, where the next run looks for it.
    const bool kept = keep && arrived && t.partial == dl_partial_name(t.name);
    if (ours && !kept) ::unlinkat(t.at, t.partial.c_str(), 0);
    t.partial.clear();
    if (!say || !ours) return;
    client_log(session, 1, kept ? kept_text(shown, st.st_size) : "The partial file " + shown + " is removed", LOG_INFO);
}

}  // namespace engine
