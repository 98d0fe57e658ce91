#include "schedsource/run_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error_text.h"
#include "platform/secure_folder.h"
#include "platform/unique_fd.h"
#include "taskstore/store_format.h"
#include "taskstore/store_io.h"

namespace sched {

const char* const RUN_JOURNAL_NAME = "tarvosched.running";

int run_journal_write(const StateFolder& state, const taskstore::TaskLists& runs, std::string* error) {
    if (runs.scheduled.empty()) return state.remove(RUN_JOURNAL_NAME, error);
    const std::string path = state.path(RUN_JOURNAL_NAME);
    return state.replace(
        RUN_JOURNAL_NAME,
        [&](int out, std::string* err) {
            const int fd = ::fcntl(out, F_DUPFD_CLOEXEC, 0);
            if (fd < 0) {
                set_error(err, secure_error_text("Cannot write " + path, errno));
                return 1;
            }
            engine::FileObject file;
            taskstore::store_adopt_fd(file, fd, engine::FILE_MODE_WRITE, path);
            taskstore::StoreKey key;
            const int written = taskstore::store_write(file, runs, key.text, err);
            engine::file_close(file);
            return written;
        },
        true, error);
}

int run_journal_read(const StateFolder& state, taskstore::TaskLists& runs, std::string* error) {
    const std::string path = state.path(RUN_JOURNAL_NAME);
    int opened = -1;
    const StateRead got = state.open_own(RUN_JOURNAL_NAME, taskstore::STORE_MARKER_HEADER, O_RDONLY, opened, error);
    UniqueFd fd(opened);
    if (got != StateRead::Read) return got == StateRead::SetAside ? 1 : 2;
    if (fd.get() < 0) return 0;
    engine::FileObject file;
    taskstore::store_adopt_fd(file, fd.release(), engine::FILE_MODE_READ, path);
    taskstore::StoreKey key;
    const int parsed = taskstore::store_parse(file, runs, key.text, taskstore::StorePasswords::Sealed);
    engine::file_close(file);
    if (parsed != 0) {  // a read error: the file is kept
        set_error(error, "Cannot read " + path + ": it is kept as it is");
        taskstore::task_sched_clear(runs);
        return 2;
    }
    return 0;
}

}  // namespace sched
