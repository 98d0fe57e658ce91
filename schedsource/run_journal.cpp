#include "schedsource/run_journal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include "platform/error_text.h"
#include "platform/monotonic_clock.h"
#include "platform/secure_folder.h"
#include "platform/unique_fd.h"
#include "platform/whole_io.h"
#include "schedsource/state_lines.h"
#include "taskstore/store_format.h"
#include "taskstore/store_io.h"

namespace sched {

const char* const RUN_JOURNAL_NAME = "tarvosched.runs";
const char* const RUN_JOURNAL_HEADER = "SCHEDRUNS 1";
const char* const RUN_LIST_OLD_NAME = "tarvosched.running";

namespace {

using taskstore::ScheduledTask;

// The file is written anew when it is longer than this and this many times as long as written anew.
constexpr off_t COMPACT_MIN_BYTES = 64 * 1024;
constexpr off_t COMPACT_RATIO = 4;
// A file longer than this is none of the service's.
constexpr std::size_t FILE_MAX_BYTES = 64 * 1024 * 1024;
// A file that lacks records is written anew this often (ms).
constexpr std::int64_t RETRY_MS = 1000;

std::string end_line(int seq) { return "E\t" + std::to_string(seq) + "\n"; }
off_t end_bytes(int seq) { return static_cast<off_t>(end_line(seq).size()); }

// The R record of a run: 0 with the line, or 1 with *error (a text the store's format cannot hold).
int start_line(int seq, const ScheduledTask& entry, const std::string& started, std::string& line, std::string* error) {
    taskstore::TaskLists one;
    ScheduledTask* t = taskstore::task_sched_new(one);
    t->id = 1;
    t->stamp = entry.stamp;
    t->next_run = entry.next_run;
    t->repeat = entry.repeat;
    t->repeat_count = entry.repeat_count;
    t->repeat_unit = entry.repeat_unit;
    taskstore::task_def_copy(entry.def, t->def);
    std::string text;
    taskstore::StoreKey key;
    if (taskstore::store_text(one, key.text, text, error) != 0) return 1;
    line = "R\t" + std::to_string(seq) + "\t" + state_escaped(started) + "\t" + state_escaped(text) + "\n";
    taskstore::task_wipe_text(text);
    return 0;
}

// The entry of a store text written by start_line, as a scheduled entry of `into`: false when it holds none.
bool parse_entry(const std::string& text, taskstore::TaskLists& into) {
    UniqueFd fd(::memfd_create("tarvosched-run", MFD_CLOEXEC));
    if (fd.get() < 0 || fd_write_all(fd.get(), text.data(), text.size()) != text.size() ||
        ::lseek(fd.get(), 0, SEEK_SET) != 0)
        return false;
    engine::FileObject file;
    taskstore::store_adopt_fd(file, fd.release(), engine::FILE_MODE_READ, "run entry");
    taskstore::StoreKey key;
    const int parsed = taskstore::store_parse(file, into, key.text, taskstore::StorePasswords::Sealed);
    engine::file_close(file);
    return parsed == 0 && into.scheduled.first;
}

// The task a run is of, as the next start keeps each task's last start (taskstore/run_status.h): a later run of the
// same task makes an earlier one that ended needless to that start.
std::string task_of(const ScheduledTask& entry) {
    taskstore::RunStatusList one;
    taskstore::run_status_record(one, taskstore::RUN_STATUS_SCHEDULED, entry.def, std::string(), std::string(),
                                 entry.stamp);
    const taskstore::TaskRunStatus& s = one.front();
    return s.name + '\n' + s.program + '\n' + s.arguments + '\n' + s.user;  // each field one line
}

bool parse_seq(const std::string& text, int& seq) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    seq = std::stoi(text);
    return seq > 0;
}

}  // namespace

int RunJournal::open(const StateFolder& state, LeftRuns& left, std::string* error) {
    close();
    path_ = state.path(RUN_JOURNAL_NAME);
    int opened = -1;
    std::string why;
    const StateRead got = state.open_own(RUN_JOURNAL_NAME, RUN_JOURNAL_HEADER, O_RDWR, opened, &why);
    UniqueFd old(opened);
    if (got == StateRead::Unreadable) {
        set_error(error, why);
        return 2;
    }
    std::string text;
    for (char buf[8192]; old.get() >= 0;) {
        const ssize_t n = ::read(old.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            set_error(error, secure_error_text("Cannot read " + path_, errno) + ": it is kept as it is");
            return 2;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > FILE_MAX_BYTES) {
            old.reset();
            text.clear();
            why = state.set_aside(RUN_JOURNAL_NAME, path_ + " is longer than any such file");
        }
    }
    taskstore::TaskLists earlier;
    std::string old_why;
    if (run_list_read_old(state, earlier, &old_why) == 2) {
        set_error(error, old_why);
        return 2;
    }
    state_ = &state;
    // The whole records, the first line (the header) aside.
    std::size_t whole = text.rfind('\n');
    whole = whole == std::string::npos ? 0 : whole + 1;
    std::map<int, std::string> started_at;
    for (std::size_t at = text.find('\n'); at != std::string::npos && at + 1 < whole;) {
        const std::size_t end = text.find('\n', at + 1);
        const std::string line = text.substr(at + 1, end - at);
        const std::vector<std::string> f = state_fields(line.substr(0, line.size() - 1));
        at = end;
        int seq = 0;
        if (f.size() < 2 || !parse_seq(f[1], seq)) continue;
        next_seq_ = std::max(next_seq_, seq + 1);
        if (f[0] == "E" && f.size() == 2) {
            if (auto it = runs_.find(seq); it != runs_.end()) it->second.ended = true;
        } else if (f[0] == "R" && f.size() == 4) {
            std::string when;
            if (!state_unescaped(f[2], when)) continue;
            runs_[seq].line = line;
            started_at[seq] = when;
        }
    }
    // Each run's entry as it started: the last start of its task, and the runs cut short.
    for (auto it = runs_.begin(); it != runs_.end();) {
        const std::vector<std::string> f = state_fields(it->second.line.substr(0, it->second.line.size() - 1));
        std::string entry;
        taskstore::TaskLists one;
        if (!state_unescaped(f[3], entry) || !parse_entry(entry, one)) {
            taskstore::task_wipe_text(entry);
            it = runs_.erase(it);
            continue;
        }
        taskstore::task_wipe_text(entry);
        ScheduledTask* t = one.scheduled.first;
        taskstore::run_status_record(left.starts, taskstore::RUN_STATUS_SCHEDULED, t->def, started_at[it->first],
                                     std::string(), t->stamp);
        it->second.task = task_of(*t);
        if (it->second.ended) {
            ++it;
            continue;
        }
        std::unique_ptr<ScheduledTask> run = one.scheduled.unlink(t);
        run->id = it->first;
        left.cut_short.scheduled.push_back(std::move(run));
        ++it;
    }
    // An earlier version's runs going on: cut short, with the time they were due as their start.
    bool took_earlier = false;
    while (ScheduledTask* t = earlier.scheduled.first) {
        std::unique_ptr<ScheduledTask> run = earlier.scheduled.unlink(t);
        run->id = next_seq_++;
        if (start_line(run->id, *run, run->next_run, runs_[run->id].line, nullptr) != 0) {
            runs_.erase(run->id);
            continue;
        }
        runs_[run->id].task = task_of(*run);
        left.cut_short.scheduled.push_back(std::move(run));
        took_earlier = true;
    }
    drop_superseded();
    recount();
    // The room the file as it was kept ahead takes the file written anew (on a full disk).
    if (old.get() >= 0)
        static_cast<void>(::fallocate(old.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                      static_cast<off_t>(text.size()), COMPACT_MIN_BYTES * 1024));
    if (compact()) {
        // The file as it was is gone once closed: its blocks give the room ahead to the file written anew first, not
        // to the journal of folder events opened next on the same disk.
        old.reset();
        room_.top_up();
        if (took_earlier || !old_why.empty()) static_cast<void>(state.remove(RUN_LIST_OLD_NAME));
        if (!why.empty() || !old_why.empty()) set_error(error, why.empty() ? old_why : why);
        return why.empty() && old_why.empty() ? 0 : 1;
    }
    if (old.get() >= 0 && !took_earlier) {
        // The file as it was goes on taking records (after its last whole one), through the descriptor read.
        fd_ = old.release();
        if (whole < text.size()) static_cast<void>(::ftruncate(fd_, static_cast<off_t>(whole)));
        static_cast<void>(::fcntl(fd_, F_SETFL, O_APPEND));
        behind_ = false;
        room_.attach(fd_, static_cast<off_t>(whole));
        return 0;
    }
    // Written once it can be (sync); the starts wait until then, and say why.
    behind_ = true;
    if (!why.empty() || !old_why.empty()) set_error(error, why.empty() ? old_why : why);
    return why.empty() && old_why.empty() ? 0 : 1;
}

void RunJournal::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    state_ = nullptr;
    runs_.clear();
    room_.detach();
    room_.set_counts(0, 0);
    behind_ = false;
    dirty_ = false;
}

void RunJournal::drop_superseded() {
    std::set<std::string> later;
    for (auto it = runs_.rbegin(); it != runs_.rend();) {
        const bool needless = it->second.ended && later.count(it->second.task) != 0;
        later.insert(it->second.task);
        if (!needless) {
            ++it;
            continue;
        }
        room_.count_rewrite(-static_cast<off_t>(it->second.line.size()) - end_bytes(it->first));
        it = std::make_reverse_iterator(runs_.erase(std::next(it).base()));
    }
}

void RunJournal::recount() {
    off_t owed = 0;
    off_t rewrite = static_cast<off_t>(std::strlen(RUN_JOURNAL_HEADER) + 1);
    for (const auto& [seq, run] : runs_) {
        if (!run.ended) owed += end_bytes(seq);
        rewrite += static_cast<off_t>(run.line.size()) + end_bytes(seq);
    }
    room_.set_counts(owed, rewrite);
}

bool RunJournal::compact() {
    std::string text = std::string(RUN_JOURNAL_HEADER) + "\n";
    for (const auto& [seq, run] : runs_) {
        text += run.line;
        if (run.ended) text += end_line(seq);
    }
    // The room allocated ahead past what the ends owe takes the file written anew on a full disk.
    room_.give_back();
    int kept = -1;
    if (state_->replace(RUN_JOURNAL_NAME, text, true, &error_, &kept) != 0) {
        behind_ = behind_ || fd_ < 0;
        retry_at_ = engine::monotonic_ms() + RETRY_MS;
        room_.top_up();
        return false;  // the file as it was goes on taking records
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = kept;
    static_cast<void>(::fcntl(fd_, F_SETFL, O_APPEND));
    recount();
    room_.attach(fd_, static_cast<off_t>(text.size()));
    dirty_ = false;
    behind_ = false;
    return true;
}

bool RunJournal::write(const std::string& line, bool owed, off_t need) {
    if (fd_ < 0 || room_.fit(static_cast<off_t>(line.size()), need, owed) != RoomAhead::Fit::Fits) return false;
    const std::size_t off = fd_write_all(fd_, line.data(), line.size());
    if (off < line.size()) {
        // Cut back to the last whole record: the next record never follows half of one.
        if (off > 0) static_cast<void>(::ftruncate(fd_, room_.size()));
        room_.write_failed();
        return false;
    }
    room_.wrote(static_cast<off_t>(line.size()));
    dirty_ = true;
    return true;
}

int RunJournal::started(const ScheduledTask& entry, const std::string& started, std::string* why) {
    if (!state_) {
        set_error(why, "the service's state folder cannot be used");
        return 0;
    }
    const int seq = next_seq_;
    std::string line;
    if (start_line(seq, entry, started, line, why) != 0) return 0;
    // Its end comes with it, in the room owed, and so does its place in the file written anew.
    const off_t need = end_bytes(seq) + static_cast<off_t>(line.size()) + end_bytes(seq);
    bool written = !behind_ && write(line, false, need);
    if (!written && !behind_ && room_.size() > room_.rewrite() && engine::monotonic_ms() >= reclaim_at_) {
        // What the file no longer needs holds room that the file written anew gives back (tried again a second
        // after a rewrite that failed).
        if (compact())
            written = write(line, false, need);
        else
            reclaim_at_ = engine::monotonic_ms() + RETRY_MS;
    }
    if (written && ::fdatasync(fd_) != 0) {
        const int err = errno;
        // Not known to be on the disk: written off at once, and the run waits.
        if (write(end_line(seq), true, 0)) {
            set_error(why, secure_error_text("Cannot flush " + path_, err));
            return 0;
        }
        behind_ = true;
    }
    if (!written) {
        set_error(why, (fd_ < 0 || behind_) && !error_.empty()
                           ? error_
                           : secure_error_text("Cannot write " + path_, ENOSPC) + " (the room kept ahead is used up)");
        taskstore::task_wipe_text(line);
        return 0;
    }
    dirty_ = false;
    ++next_seq_;
    room_.owe(end_bytes(seq));
    room_.count_rewrite(static_cast<off_t>(line.size()) + end_bytes(seq));
    runs_[seq].line = std::move(line);
    runs_[seq].task = task_of(entry);
    drop_superseded();
    return seq;
}

void RunJournal::ended(int seq) {
    auto it = runs_.find(seq);
    if (it == runs_.end() || it->second.ended) return;
    it->second.ended = true;
    room_.owe(-end_bytes(seq));
    // A file that lacks it is written anew with it.
    if (!behind_ && !write(end_line(seq), true, 0)) behind_ = true;
    if (it->second.stored) {
        room_.count_rewrite(-static_cast<off_t>(it->second.line.size()) - end_bytes(seq));
        runs_.erase(it);
    } else {
        drop_superseded();
    }
    if (!behind_ && room_.size() > COMPACT_MIN_BYTES && room_.size() > COMPACT_RATIO * room_.rewrite()) compact();
}

void RunJournal::end_all() {
    std::vector<int> going;
    for (const auto& [seq, run] : runs_)
        if (!run.ended) going.push_back(seq);
    for (int seq : going) ended(seq);
    sync();
}

void RunJournal::stored() {
    for (auto it = runs_.begin(); it != runs_.end();) {
        it->second.stored = true;
        if (!it->second.ended) {
            ++it;
            continue;
        }
        room_.count_rewrite(-static_cast<off_t>(it->second.line.size()) - end_bytes(it->first));
        it = runs_.erase(it);
    }
}

void RunJournal::sync() {
    if (!state_) return;
    if (behind_ && engine::monotonic_ms() >= retry_at_) compact();
    if (fd_ >= 0 && dirty_ && ::fdatasync(fd_) != 0) behind_ = true;
    dirty_ = false;
    if (!behind_) room_.top_up();
}

int run_list_read_old(const StateFolder& state, taskstore::TaskLists& runs, std::string* error) {
    const std::string path = state.path(RUN_LIST_OLD_NAME);
    int opened = -1;
    const StateRead got = state.open_own(RUN_LIST_OLD_NAME, taskstore::STORE_MARKER_HEADER, O_RDONLY, opened, error);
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
