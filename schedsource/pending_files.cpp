#include "schedsource/pending_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/passing_error.h"
#include "platform/tree_files.h"
#include "platform/unique_fd.h"

namespace sched {

PendingFile* trig_pending_add(PendingList& list, const std::string& name, const std::string& folder, bool complete,
                              std::int64_t now, const FileIdentity* id) {
    // A name found twice (a new folder's scan and its own event) is pending once.
    if (list.find(name,
                  [&](const PendingFile* p) { return !p->confirmed || now - p->confirm_tick <= TRIG_SUPPRESS_MS; }))
        return nullptr;
    PendingFile* node = list.push_back(std::make_unique<PendingFile>());
    node->file = std::make_shared<WatchedFile>(folder, name, id);
    node->complete = complete;
    return node;
}

void trig_pending_forget(const PendingFile& p, TriggerJournal& journal) {
    if (!p.confirmed) journal.done(p.file->take_seq());
}

void trig_pending_forget_all(const PendingList& list, TriggerJournal& journal) {
    for (const PendingFile* p = list.first; p; p = p->next) trig_pending_forget(*p, journal);
}

bool trig_pending_waiting(const PendingList& list) {
    for (const PendingFile* p = list.first; p; p = p->next)
        if (!p->confirmed) return true;
    return false;
}

int trig_pending_time_to_settle(const PendingList& list, std::int64_t now) {
    std::int64_t first = -1;
    for (const PendingFile* p = list.first; p; p = p->next)
        if (!p->confirmed && p->settled_at > 0 && (first < 0 || p->settled_at < first)) first = p->settled_at;
    return first < 0 ? -1 : static_cast<int>(std::max<std::int64_t>(first - now, 0));
}

int trig_file_ready(const PendingFile& file, int root_fd, int* short_err) {
    // A look that failed for want of descriptors or memory: not yet, and the caller is told why.
    const auto short_of = [&](int err) {
        if (short_err) *short_err = err;
        return 0;
    };
    // Reached from the watched folder, each folder entered without following a link.
    const std::string path = file.name();
    const std::size_t cut = path.rfind('/');
    const UniqueFd folder(tree_open_folder(root_fd, cut == std::string::npos ? std::string() : path.substr(0, cut)));
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    struct stat st;
    if (folder.get() < 0 || name.empty() || ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return error_is_passing(errno) && !name.empty() ? short_of(errno) : -1;
    if (!S_ISREG(st.st_mode)) return -1;  // a link or a special file is never handed to a task as a file
    if (file.complete) return 1;
    const int fd = ::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (error_is_passing(errno)) return short_of(errno);
        return errno == ENOENT || errno == ELOOP ? -1 : 0;
    }
    int ready;
    // A read lease is refused (EAGAIN) while any process has the file open for writing.
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        ready = 1;
    } else if (errno == EAGAIN || errno == EBUSY) {
        ready = 0;
    } else {
        // No right to take leases (not root, not the owner) or a file system without them: a
        // file is complete once a writer closed it.
        ready = file.written ? 1 : 0;
    }
    ::close(fd);
    return ready;
}

void trig_pending_confirm_ready(PendingList& list, int root_fd, std::int64_t now, std::vector<PendingFile*>& ready,
                                std::vector<PendingFile*>& gone, int* short_err) {
    for (PendingFile* p = list.first; p; p = p->next) {
        if (p->confirmed || p->unwritten) continue;
        const int r = p->unseen ? -1 : trig_file_ready(*p, root_fd, short_err);  // unseen: not found where renamed to
        if (r < 0)
            gone.push_back(p);
        else if (trig_pending_settle(*p, r, now))
            ready.push_back(p);
    }
}

bool trig_pending_settle(PendingFile& file, int ready, std::int64_t now) {
    if (ready <= 0) {
        file.settled_at = 0;  // written again: it settles anew once complete
        return false;
    }
    if (file.settled_at == 0) file.settled_at = now + TRIG_NAME_SETTLE_MS;
    if (now < file.settled_at) return false;
    file.confirmed = 1;
    file.confirm_tick = now;
    return true;
}

int trig_modify_suppressed(const std::string& name, std::int64_t now, PendingList& list) {
    if (list.find(name, [&](const PendingFile* p) {
            return !p->confirmed ||
                   (p->confirm_tick != 0 && now - p->confirm_tick >= 0 && now - p->confirm_tick < TRIG_SUPPRESS_MS);
        }))
        return 1;
    trig_pending_purge(list, now);
    return 0;
}

void trig_pending_purge(PendingList& list, std::int64_t now) {
    for (PendingFile* p = list.first; p;) {
        PendingFile* next = p->next;
        if (p->confirmed && now - p->confirm_tick > TRIG_SUPPRESS_MS) list.erase(p);
        p = next;
    }
}

}  // namespace sched
