// Watching a folder and every folder below it for changes of files, with inotify.
//
// inotify watches one folder at a time, so the tree is walked when watching starts and every
// folder that appears later (made, or moved in) is watched as soon as its event arrives; the files
// such a folder already holds when its watch is placed are reported as added, so that nothing
// written into a new folder at once is missed (a file may then be reported twice; callers that
// track names drop the second report). A rename inside the tree is one event with both names,
// also when its two halves arrive in two reads; so is a folder's rename (the names of what it holds
// change with it, without an event of their own), and a folder moved out of the tree is one event
// for the folder and all it holds. In a read that reports an overflow, a rename's first half without its
// second half (which the kernel may have dropped) is part of the changes lost, not a removal. The watched
// folder is opened by the link rule of platform/path_walk.h (and opened again for each walk, checked to be the
// same folder); every folder below it is entered from the one above it, one folder at a time, and watched through
// that descriptor: symbolic links inside the tree are never followed, also when a folder is swapped for one while
// it is walked. A walk goes back up by "..", checked to be the folder it left, so that a chain of folders however
// deep costs one step a folder; a folder made later is entered from its own folder, opened by the kernel's handle
// of that folder where the process may (root; otherwise walked from the top), not walked from the top.
//
// Each folder watched takes one of the inotify watches that the kernel allows each user (fs.inotify.max_user_watches,
// shared by all of that user's processes): a tree watches at most set_watch_limit folders, and the folders past
// that are not watched (TREE_WATCH_LIMIT); its user finds their changes by scanning them.
//
// Changes made on another host to a network file system (NFS, CIFS) are not seen: inotify reports
// only what the local kernel does.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

constexpr int TREE_FILE_ADDED = 1;        // made, moved in, or found in a new folder
constexpr int TREE_FILE_REMOVED = 2;      // deleted or moved out of the tree
constexpr int TREE_FILE_WRITTEN = 3;      // closed after it was open for writing
constexpr int TREE_FILE_RENAMED = 4;      // moved within the tree: name, then new_name
constexpr int TREE_OVERFLOW = 5;          // the kernel's queue overflowed: changes were lost
constexpr int TREE_ROOT_GONE = 6;         // the watched folder was removed or moved away
constexpr int TREE_FOLDER_UNWATCHED = 7;  // a folder below could not be watched (error says why)
constexpr int TREE_FOLDER_RENAMED = 8;    // a folder below moved within the tree: name, then new_name
constexpr int TREE_FOLDER_REMOVED = 9;    // a folder below deleted or moved out of the tree
constexpr int TREE_WATCH_LIMIT = 10;      // a folder below is not watched: the tree watches as many as it may

struct TreeEvent {
    int kind = 0;
    std::string name;       // relative to the watched folder, '/' between folders ("sub/a.txt")
    std::string new_name;   // TREE_FILE_RENAMED, TREE_FOLDER_RENAMED: the name after the rename
    bool complete = false;  // TREE_FILE_ADDED: the file came whole (moved in, or found by a scan)
    int error = 0;          // TREE_FOLDER_UNWATCHED: the errno of the failed watch
};

class InotifyTree {
public:
    InotifyTree() = default;
    ~InotifyTree() { close(); }
    InotifyTree(const InotifyTree&) = delete;
    InotifyTree& operator=(const InotifyTree&) = delete;

    // Starts watching the folder (a link on its path is followed only by the rule of platform/path_walk.h:
    // ELOOP when it is not) and every folder below it. 0, or the errno of the failure to watch the folder
    // itself (*error says why). Folders below that cannot be watched are reported by the first read_events.
    int open(const std::string& folder, std::string* error = nullptr);
    void close();

    // Readable (POLLIN) when changes wait; -1 when not open.
    int fd() const { return fd_; }
    const std::string& folder() const { return root_; }
    // Opens the watched folder again by its path and the same rule, for a walk below it from its descriptor
    // (tree_files.h): the descriptor, or -1 with errno set (ESTALE when the path leads to another folder now).
    // The folder is not held open between walks: a watched folder held open would not report its removal.
    int open_root() const;
    std::size_t folders_watched() const { return paths_.size(); }
    // At most this many folders are watched, the watched folder included (at least 1); the walks after the call
    // keep to it.
    void set_watch_limit(std::size_t limit) { watch_limit_ = limit < 1 ? 1 : limit; }
    // True when a folder of the tree was left unwatched for the limit since the start or the last rewatch.
    bool limited() const { return limited_; }

    // Appends the changes that wait, in the order they happened; never blocks but for a few
    // milliseconds to pair the halves of a rename. A rename's first half that is still alone at the end
    // waits for its second half until a later read (the renaming process may be stopped between them), for
    // RENAME_HOLD_MS at most, and is then a removal; with `flush` it is one at once. 0, or the errno of a failed
    // read.
    int read_events(std::vector<TreeEvent>& out, bool flush = false);
    // True when changes wait that read_events would return (also a rename's first half that waits).
    bool has_unread() const;
    // The milliseconds until a rename's first half that waits is a removal (a read then reports it, also when
    // nothing else came), or -1 when none waits.
    int held_ms() const;
    static constexpr int RENAME_HOLD_MS = 1000;
    // After the kernel dropped changes (TREE_OVERFLOW): watches every folder of the tree under its name now
    // (folders made, moved in or renamed meanwhile) and no longer those that left it. Folders below that cannot
    // be watched are appended to `out`; their files are not reported.
    void rewatch(std::vector<TreeEvent>& out);

private:
    struct Raw {  // one change as the kernel reports it
        int wd;
        std::uint32_t mask;
        std::uint32_t cookie;
        std::string name;
    };
    struct Watched {       // one folder watched
        std::string rel;     // relative to the root ("" = root)
        dev_t dev = 0;       // its identity
        ino_t ino = 0;
        std::string handle;  // the kernel's handle of it (name_to_handle_at), empty when there is none
        bool reported = false;  // the walk that watched it reported its files
    };
    void handle(const Raw& ev, const Raw* next, bool lost, std::vector<TreeEvent>& out, bool& used_next);
    void watch_tree(const std::string& top, int top_fd, bool report_files, std::vector<TreeEvent>& out);
    int watch_fd(int folder_fd, int* err);
    int add_watch(const std::string& rel, int folder_fd, const struct stat& st, bool report_files,
                  std::vector<TreeEvent>& out);
    int open_watched(int wd) const;
    void forget_tree(const std::string& rel);
    void rename_tree(const std::string& from, const std::string& to);
    std::string child(int wd, const std::string& name) const;

    int fd_ = -1;
    int root_wd_ = -1;
    dev_t root_dev_ = 0;  // the watched folder's identity
    ino_t root_ino_ = 0;
    int root_mount_ = -1;  // its mount's id: the handles of folders on that mount are kept
    bool root_gone_ = false;
    std::string root_;
    std::map<int, Watched> paths_;  // watch descriptor -> the folder
    std::size_t watch_limit_ = static_cast<std::size_t>(-1);
    bool limited_ = false;
    mutable bool handles_refused_ = false;  // the process may not open folders by their handles
    std::vector<TreeEvent> early_;      // reports of the walk in open(), handed out by read_events
    std::vector<Raw> held_;             // a rename's first half that waits for its second half (one at most)
    std::int64_t held_since_ms_ = 0;    // since when (monotonic)
    // What read_events reads into, made with the first read and never cleared (as a thread-local buffer
    // it would be cleared for every thread the program starts).
    std::unique_ptr<char[]> read_buffer_;
};
