#include "platform/inotify_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/error_text.h"
#include "platform/monotonic_clock.h"
#include "platform/passing_error.h"
#include "platform/path_walk.h"
#include "platform/tree_files.h"
#include "platform/unique_fd.h"

namespace {

constexpr std::size_t CHANGE_BUFFER = 32768;
// How long a rename's first half waits for its second half when a read ended between them.
constexpr int RENAME_PAIR_MS = 10;

constexpr uint32_t FOLDER_MASK = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF |
                                 IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

std::string join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

TreeEvent make_event(int kind, std::string name, bool complete = false, int error = 0) {
    TreeEvent e;
    e.kind = kind;
    e.name = std::move(name);
    e.complete = complete;
    e.error = error;
    return e;
}

// True when the open folder fd is the folder (dev, ino).
bool is_folder(int fd, dev_t dev, ino_t ino) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

// The kernel's handle of the open folder and the id of its mount (*mount), or empty where its file system gives none.
std::string handle_of(int fd, int* mount) {
    std::vector<char> buffer(sizeof(file_handle) + MAX_HANDLE_SZ);
    auto* h = reinterpret_cast<file_handle*>(buffer.data());
    h->handle_bytes = MAX_HANDLE_SZ;
    *mount = -1;
    if (::name_to_handle_at(fd, "", h, mount, AT_EMPTY_PATH) != 0) return std::string();
    return std::string(buffer.data(), sizeof(file_handle) + h->handle_bytes);
}

bool under(const std::string& path, const std::string& folder) {
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

}  // namespace

std::string InotifyTree::child(int wd, const std::string& name) const {
    auto it = paths_.find(wd);
    return it == paths_.end() ? name : join(it->second.rel, name);
}

int InotifyTree::watch_fd(int folder_fd, int* err) {
    // Through the kernel's link to the folder held: the very folder opened, whatever its path names now.
    const std::string held = "/proc/self/fd/" + std::to_string(folder_fd);
    const int wd = inotify_add_watch(fd_, held.c_str(), FOLDER_MASK);
    if (wd < 0) *err = errno;
    return wd;
}

// 1 when the folder is watched now (or its files are to be reported now), 0 when a walk watched it already (a new
// folder met by a walk and by its own event, or by two walks): its folders are not walked again, so a chain of
// folders made while they are walked costs one walk of each; -1 when it is not watched (said in `out`).
int InotifyTree::add_watch(const std::string& rel, int folder_fd, const struct stat& st, bool report_files,
                           std::vector<TreeEvent>& out) {
    if (paths_.size() >= watch_limit_) {
        if (!limited_) out.push_back(make_event(TREE_WATCH_LIMIT, rel));  // said once for all the folders past it
        limited_ = true;
        return -1;
    }
    int err = 0;
    const int wd = watch_fd(folder_fd, &err);
    if (wd < 0) {
        out.push_back(make_event(TREE_FOLDER_UNWATCHED, rel, false, err));
        return -1;
    }
    const auto [watched, fresh] = paths_.try_emplace(wd);
    Watched& w = watched->second;
    if (!fresh) {
        if (w.reported || !report_files) return 0;
        w.reported = true;  // walked again to report its files: the walk that watched it did not
        return 1;
    }
    w.reported = report_files;
    w.rel = rel;
    w.dev = st.st_dev;
    w.ino = st.st_ino;
    // Kept for the folders on the watched folder's mount, which open_watched opens them from.
    int mount = -1;
    w.handle = handle_of(folder_fd, &mount);
    if (mount != root_mount_ || root_mount_ < 0) w.handle.clear();
    return 1;
}

int InotifyTree::open_watched(int wd) const {
    const auto it = paths_.find(wd);
    if (it == paths_.end()) {
        errno = ENOENT;
        return -1;
    }
    UniqueFd root(open_root());
    if (root.get() < 0 || wd == root_wd_) return root.release();
    const Watched& w = it->second;
    if (!w.handle.empty() && !handles_refused_) {
        std::vector<char> handle(w.handle.begin(), w.handle.end());
        UniqueFd fd(::open_by_handle_at(root.get(), reinterpret_cast<file_handle*>(handle.data()),
                                        O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() >= 0 && is_folder(fd.get(), w.dev, w.ino)) return fd.release();
        if (fd.get() < 0 && errno == EPERM) handles_refused_ = true;
        if (fd.get() < 0 && error_is_passing(errno)) return -1;
    }
    // Walked from the watched folder, and checked to be the folder watched.
    UniqueFd fd(tree_open_folder(root.get(), w.rel));
    if (fd.get() >= 0 && !is_folder(fd.get(), w.dev, w.ino)) {
        errno = ENOENT;
        return -1;
    }
    return fd.release();
}

void InotifyTree::watch_tree(const std::string& top, int top_fd, bool report_files, std::vector<TreeEvent>& out) {
    struct Level {
        std::string rel;
        dev_t dev;
        ino_t ino;
        std::vector<std::string> folders;  // to enter, from `next` on
        std::size_t next = 0;
    };
    std::vector<Level> stack;
    UniqueFd here(top_fd);
    // Watches the folder open as fd (the watched folder itself is watched already) and reads what it holds: false
    // when it is not watched.
    auto enter = [&](const std::string& rel, int fd) {
        struct stat st;
        if (::fstat(fd, &st) != 0 || (!rel.empty() && add_watch(rel, fd, st, report_files, out) <= 0)) return false;
        Level level{rel, st.st_dev, st.st_ino, {}, 0};
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
        const int err = errno;
        if (!dir && copy >= 0) ::close(copy);
        if (dir) {
            while (dirent* d = ::readdir(dir)) {
                const std::string name = d->d_name;
                if (name == "." || name == "..") continue;
                unsigned char type = d->d_type;
                if (type == DT_UNKNOWN) {
                    struct stat entry;
                    if (::fstatat(::dirfd(dir), d->d_name, &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
                    type = S_ISDIR(entry.st_mode) ? DT_DIR : DT_REG;
                }
                if (type == DT_DIR)
                    level.folders.push_back(name);
                else if (report_files)
                    out.push_back(make_event(TREE_FILE_ADDED, join(rel, name), true));
            }
            ::closedir(dir);
        } else if (error_is_passing(err)) {
            out.push_back(make_event(TREE_FOLDER_UNWATCHED, rel, false, err));  // what it holds is not walked
        }
        stack.push_back(std::move(level));
        return true;
    };
    if (here.get() < 0 || !enter(top, here.get())) return;
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next < level.folders.size()) {
            const std::string rel = join(level.rel, level.folders[level.next++]);
            const std::size_t cut = rel.rfind('/');
            UniqueFd below(::openat(here.get(), rel.c_str() + (cut == std::string::npos ? 0 : cut + 1),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (below.get() < 0) {
                // A folder removed, or swapped for a link or a file, before it was entered has nothing to report.
                if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
                    out.push_back(make_event(TREE_FOLDER_UNWATCHED, rel, false, errno));
                continue;
            }
            if (enter(rel, below.get())) here = std::move(below);
            continue;
        }
        stack.pop_back();
        if (stack.empty()) break;
        // Back up by "..", checked to be the folder above; one moved away meanwhile is opened from the top, and
        // one that is gone leaves its folders not yet entered (their changes are reported where they went).
        const Level& above = stack.back();
        UniqueFd up(::openat(here.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (up.get() < 0 || !is_folder(up.get(), above.dev, above.ino)) {
            const UniqueFd root(open_root());
            up.reset(root.get() < 0 ? -1 : tree_open_folder(root.get(), above.rel));
        }
        if (up.get() >= 0 && is_folder(up.get(), above.dev, above.ino))
            here = std::move(up);
        else
            stack.back().next = stack.back().folders.size();
    }
}

void InotifyTree::forget_tree(const std::string& rel) {
    for (auto it = paths_.begin(); it != paths_.end();) {
        if (it->first != root_wd_ && under(it->second.rel, rel)) {
            inotify_rm_watch(fd_, it->first);
            it = paths_.erase(it);
        } else {
            ++it;
        }
    }
}

void InotifyTree::rename_tree(const std::string& from, const std::string& to) {
    for (auto& [wd, w] : paths_)
        if (wd != root_wd_ && under(w.rel, from)) w.rel = to + w.rel.substr(from.size());
}

int InotifyTree::open(const std::string& folder, std::string* error) {
    close();
    root_ = folder;
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    int err = 0;
    std::string reason;
    UniqueFd root;
    struct stat st {};
    if (fd_ < 0) {
        err = errno;
        reason = std::strerror(err);
    } else if (root.reset(path_walk_open(root_, PathEnd::Folder, &reason)), root.get() < 0) {
        err = errno;
    } else if (::fstat(root.get(), &st) != 0 || (root_wd_ = watch_fd(root.get(), &err)) < 0) {
        if (err == 0) err = errno;
        root_wd_ = -1;
        reason = std::strerror(err);
    }
    root_dev_ = st.st_dev;
    root_ino_ = st.st_ino;
    if (err != 0) {
        set_error(error, "cannot watch " + root_ + ": " + reason);
        close();
        return err;
    }
    handle_of(root.get(), &root_mount_);
    paths_[root_wd_] = Watched{"", st.st_dev, st.st_ino, std::string()};
    watch_tree("", root.release(), false, early_);
    return 0;
}

int InotifyTree::open_root() const {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    UniqueFd root(path_walk_open(root_, PathEnd::Folder));
    struct stat st {};
    if (root.get() < 0 || ::fstat(root.get(), &st) != 0) return -1;
    if (st.st_dev != root_dev_ || st.st_ino != root_ino_) {
        errno = ESTALE;
        return -1;
    }
    return root.release();
}

void InotifyTree::rewatch(std::vector<TreeEvent>& out) {
    if (fd_ < 0 || root_gone_) return;
    std::map<int, Watched> before;
    before.swap(paths_);
    paths_[root_wd_] = before[root_wd_];
    limited_ = false;
    // A folder watched already keeps its watch (the kernel gives its number again), under its name now.
    watch_tree("", open_root(), false, out);
    for (const auto& [wd, rel] : before)
        if (!paths_.count(wd)) inotify_rm_watch(fd_, wd);
}

void InotifyTree::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    root_wd_ = -1;
    root_gone_ = false;
    limited_ = false;
    paths_.clear();
    early_.clear();
    held_.clear();
}

void InotifyTree::handle(const Raw& ev, const Raw* next, bool lost, std::vector<TreeEvent>& out, bool& used_next) {
    used_next = false;
    auto push = [&](int kind, std::string name, bool complete = false) {
        out.push_back(make_event(kind, std::move(name), complete));
    };
    if (ev.mask & IN_Q_OVERFLOW) {
        push(TREE_OVERFLOW, "");
        return;
    }
    if (ev.wd == root_wd_ && (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) {
        if (!root_gone_) push(TREE_ROOT_GONE, "");
        root_gone_ = true;
        return;
    }
    if (ev.mask & IN_IGNORED) {
        paths_.erase(ev.wd);
        return;
    }
    if (!paths_.count(ev.wd) || ev.name.empty()) return;
    const std::string name = child(ev.wd, ev.name);
    const bool folder = ev.mask & IN_ISDIR;

    if (ev.mask & IN_MOVED_FROM) {
        if (next && (next->mask & IN_MOVED_TO) && next->cookie == ev.cookie && paths_.count(next->wd)) {
            used_next = true;
            const std::string to = child(next->wd, next->name);
            if (folder) rename_tree(name, to);
            out.push_back(make_event(folder ? TREE_FOLDER_RENAMED : TREE_FILE_RENAMED, name));
            out.back().new_name = to;
            return;
        }
        // When the kernel dropped changes, its second half may be one of them (also after the overflow was
        // reported, while the queue was full again): the rename is among the changes lost, which the rewatch and
        // a scan after the overflow make good, not a removal.
        if (lost) return;
        if (folder) forget_tree(name);
        push(folder ? TREE_FOLDER_REMOVED : TREE_FILE_REMOVED, name);
        return;
    }
    if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
        if (!folder) {
            push(TREE_FILE_ADDED, name, (ev.mask & IN_MOVED_TO) != 0);
            return;
        }
        // Entered from the folder that holds it, without following a link.
        UniqueFd above(open_watched(ev.wd));
        const int fd = above.get() < 0
                           ? -1
                           : ::openat(above.get(), ev.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A folder removed, or swapped for a link or a file, before it was entered has nothing to report.
        if (fd < 0 && errno != ENOENT && errno != ENOTDIR && errno != ELOOP && errno != ESTALE)
            out.push_back(make_event(TREE_FOLDER_UNWATCHED, name, false, errno));
        if (fd >= 0) watch_tree(name, fd, true, out);
        return;
    }
    if (ev.mask & IN_DELETE)
        push(folder ? TREE_FOLDER_REMOVED : TREE_FILE_REMOVED, name);  // a folder's own watch ends with IN_IGNORED
    else if (!folder && (ev.mask & IN_CLOSE_WRITE))
        push(TREE_FILE_WRITTEN, name);
}

bool InotifyTree::has_unread() const {
    if (!early_.empty() || !held_.empty()) return true;
    pollfd p{fd_, POLLIN, 0};
    return fd_ >= 0 && ::poll(&p, 1, 0) > 0;
}

int InotifyTree::held_ms() const {
    if (held_.empty()) return -1;
    return static_cast<int>(std::max<std::int64_t>(0, held_since_ms_ + RENAME_HOLD_MS - engine::monotonic_ms()));
}

int InotifyTree::read_events(std::vector<TreeEvent>& out, bool flush) {
    for (TreeEvent& e : early_) out.push_back(std::move(e));
    early_.clear();
    if (fd_ < 0) return EBADF;
    std::vector<Raw> raw = std::move(held_);
    held_.clear();
    if (!read_buffer_) read_buffer_ = std::make_unique_for_overwrite<char[]>(CHANGE_BUFFER);  // aligned for any type
    char* buf = read_buffer_.get();
    for (;;) {
        const ssize_t n = ::read(fd_, buf, CHANGE_BUFFER);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return errno;
            // A rename's first half at the end: give its second half a moment to arrive.
            if (!raw.empty() && (raw.back().mask & IN_MOVED_FROM)) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, RENAME_PAIR_MS) > 0) continue;
            }
            break;
        }
        for (ssize_t off = 0; off < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            Raw r{ev->wd, ev->mask, ev->cookie, ev->len ? std::string(ev->name) : std::string()};
            raw.push_back(std::move(r));
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    }
    bool lost = false;
    for (const Raw& r : raw) lost = lost || (r.mask & IN_Q_OVERFLOW);
    // A first half still alone at the end waits for a later read, within its time (the one that waited and
    // nothing since keeps its time).
    if (!flush && !lost && !raw.empty() && (raw.back().mask & IN_MOVED_FROM) && paths_.count(raw.back().wd)) {
        const std::int64_t now = engine::monotonic_ms();
        if (raw.size() > 1 || held_since_ms_ == 0) held_since_ms_ = now;
        if (now - held_since_ms_ < RENAME_HOLD_MS) {
            held_.push_back(std::move(raw.back()));
            raw.pop_back();
        }
    }
    if (held_.empty()) held_since_ms_ = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        bool used_next = false;
        handle(raw[i], i + 1 < raw.size() ? &raw[i + 1] : nullptr, lost, out, used_next);
        if (used_next) ++i;
    }
    return 0;
}
