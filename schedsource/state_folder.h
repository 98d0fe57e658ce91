// The service's own state files: the files whose lines decide what the service ends, starts or runs again
// after a restart (run_groups.h, trigger_journal.h, run_journal.h). They live in "state", a folder of the data
// folder that belongs to the service's user alone (mode 0700), where no other account can create, rename or
// replace an entry: the data folder itself lets the members of the shared group do that.
//
// One way to write, check and read them. A state file is the service's own when it is a regular file (never
// reached through a link, never waited on as a FIFO) of the service's user, mode 0600, with one link, whose first
// line is the header of its format; anything else under its name is set aside (renamed to NAME.bad) and named in
// a line for the log. A file the system fails to open or read is kept as it is: the caller reads it again. A folder
// "state" that is not the service's own (a link, another owner, another mode) is set aside the same way and a new one
// made. A file is written whole under a temporary name and renamed over its name, with mode 0600.
//
// Earlier versions kept these files in the data folder itself: when the service makes its state folder for the
// first time, it moves each of them in that passes the same check, and sets the others aside. The data folder keeps
// a mark that its state folder was made (an extended attribute of the folder, which the members of the shared group
// cannot remove, as they can rename the state folder away): a state folder missing where that mark is is made anew,
// said in a line, and nothing is taken over.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "taskstore/store_context.h"

namespace sched {

extern const char* const STATE_FOLDER_NAME;  // "state"

// What a read of a state file came to: read (or there was none); set aside, for it is not the service's own;
// or kept as it is, for the system could not read it (no descriptor free, no memory, an I/O error), which says
// nothing of what it holds.
enum class StateRead { Read, SetAside, Unreadable };

// The name of the data folder's attribute that marks its state folder as made.
const char* state_folder_mark_name();

class StateFolder {
public:
    StateFolder() = default;
    ~StateFolder() { close(); }
    StateFolder(const StateFolder&) = delete;
    StateFolder& operator=(const StateFolder&) = delete;

    // A state file: its name and the first line of its format.
    struct File {
        std::string name, header;
    };
    // Opens (or makes) the state folder of the store's data folder; `earlier` names the files that an earlier
    // version kept in the data folder, taken over when the folder is made. Each thing moved or set aside is a line
    // in `notes`. 0, or 1 with *error and errno (nothing can then be kept).
    int open(const taskstore::StoreContext& store, const std::vector<File>& earlier, std::vector<std::string>& notes,
             std::string* error = nullptr);
    void close();
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The full path of a state file (for messages).
    std::string path(const std::string& name) const { return folder_ + name; }

    // Opens the state file `name` with `flags` (O_RDONLY or O_RDWR) when it is the service's own and its first
    // line is `header`: Read with the descriptor in fd (close-on-exec, offset 0, O_NONBLOCK cleared), or with -1
    // when there is none. SetAside with *why saying what was wrong and where the file was set aside; Unreadable
    // with *why when the system could not examine, open or read it (the file is kept as it is, to be read again).
    StateRead open_own(const std::string& name, const std::string& header, int flags, int& fd,
                       std::string* why) const;
    // Reads the whole of such a file, at most max_bytes: Read with the text (empty when there is none); else as
    // open_own (a longer file is set aside).
    StateRead read_own(const std::string& name, const std::string& header, std::size_t max_bytes, std::string& text,
                       std::string* why) const;

    // Sets the state file aside (renamed to NAME.bad, or removed when that fails): `why` with what was done.
    std::string set_aside(const std::string& name, const std::string& why) const;

    // Replaces the file whole with what `write` puts into the descriptor of the new one (0, or 1 with *error),
    // flushed to the disk first when `durable`; with `kept`, the new file stays open for writing and its
    // descriptor goes there. 0, or 1 with *error (the file as it was is left).
    using Writer = std::function<int(int fd, std::string* error)>;
    int replace(const std::string& name, const Writer& write, bool durable, std::string* error = nullptr,
                int* kept = nullptr) const;
    int replace(const std::string& name, const std::string& text, bool durable, std::string* error = nullptr,
                int* kept = nullptr) const;
    // Removes the file: 0 (also when there was none), or 1 with *error.
    int remove(const std::string& name, std::string* error = nullptr) const;

private:
    int fd_ = -1;
    std::string folder_;  // its path, ending in '/'
};

}  // namespace sched
