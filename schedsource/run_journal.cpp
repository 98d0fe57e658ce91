#include "schedsource/run_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/password_protect.h"
#include "platform/replace_file.h"
#include "platform/secure_folder.h"
#include "taskstore/store_format.h"
#include "taskstore/store_io.h"

namespace sched {

const char* const RUN_JOURNAL_NAME = "tarvosched.running";

namespace {

constexpr mode_t JOURNAL_MODE = 0600;

// The stored-password key, wiped when done.
struct JournalKey {
    std::string text = engine::pw_fixed_key();
    ~JournalKey() { taskstore::task_wipe_text(text); }
};

void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

}  // namespace

int run_journal_write(const taskstore::StoreContext& store, const taskstore::TaskLists& runs, std::string* error) {
    const std::string path = store.data_folder + RUN_JOURNAL_NAME;
    if (runs.scheduled.empty()) {
        if (::unlinkat(store.folder_fd, RUN_JOURNAL_NAME, 0) == 0 || errno == ENOENT) return 0;
        set_error(error, secure_error_text("Cannot remove " + path, errno));
        return 1;
    }
    ReplacementFile out;
    if (out.open_in(store.folder_fd, RUN_JOURNAL_NAME, JOURNAL_MODE, error) != 0) return 1;
    const int fd = ::fcntl(out.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        set_error(error, secure_error_text("Cannot write " + path, errno));
        return 1;
    }
    engine::FileObject file;
    taskstore::store_adopt_fd(file, fd, engine::FILE_MODE_WRITE, path);
    JournalKey key;
    const int written = taskstore::store_write(file, runs, key.text, error);
    engine::file_close(file);
    if (written != 0) return 1;
    return out.commit(true, error);
}

int run_journal_read(const taskstore::StoreContext& store, taskstore::TaskLists& runs, std::string* error) {
    struct stat st;
    if (::fstatat(store.folder_fd, RUN_JOURNAL_NAME, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return 0;
    const std::string path = store.data_folder + RUN_JOURNAL_NAME;
    engine::FileObject file;
    if (taskstore::store_open_read(store.folder_fd, RUN_JOURNAL_NAME, path, file, error) != 0) return 1;
    JournalKey key;
    if (taskstore::store_parse(file, runs, key.text) != 0) {
        set_error(error, "Cannot read " + path);
        return 1;
    }
    return 0;
}

}  // namespace sched
