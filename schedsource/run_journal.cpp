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

// A file longer than this is none of the service's.
constexpr std::size_t FILE_MAX_BYTES = 64 * 1024 * 1024;
// A file that lacks records is written anew, and room for tasks that wait is taken, this often (ms).
constexpr std::int64_t RETRY_MS = 1000;
// The room is taken in pages, at least this much, with at least this much (or half the room the records need) for
// the records written between two rewrites.
constexpr off_t ROOM_PAGE = 4096;
constexpr off_t ROOM_MIN = 4 * 1024;
// The longest number of a run (parse_seq), and a reading: what a record of a task takes at most.
constexpr int SEQ_LONGEST = 999999999;
const char* const TIME_LONGEST = "99999999999999";

off_t pages(off_t bytes) { return (bytes + ROOM_PAGE - 1) / ROOM_PAGE * ROOM_PAGE; }
// The room for records of `bytes` and those written until the next rewrite.
off_t room_for(off_t bytes) { return pages(bytes + std::max(bytes / 2, ROOM_MIN)); }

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
// With `status`, the run's task as its last runs know it.
std::string task_of(const ScheduledTask& entry, taskstore::TaskRunStatus* status = nullptr) {
    taskstore::RunStatusList one;
    taskstore::run_status_record(one, taskstore::RUN_STATUS_SCHEDULED, entry.def, std::string(), std::string(),
                                 entry.stamp);
    const taskstore::TaskRunStatus& s = one.front();
    std::string task = s.name + '\n' + s.program + '\n' + s.arguments + '\n' + s.user;  // each field one line
    if (status) *status = std::move(one.front());
    return task;
}

bool parse_seq(const std::string& text, int& seq) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    seq = std::stoi(text);
    return seq > 0;
}

}  // namespace

int RunJournal::open(const StateFolder& state, LeftRuns& left, std::string* error) {
    close();
    const std::string path = state.path(RUN_JOURNAL_NAME);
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
            set_error(error, secure_error_text("Cannot read " + path, errno) + ": it is kept as it is");
            return 2;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > FILE_MAX_BYTES) {
            old.reset();
            text.clear();
            why = state.set_aside(RUN_JOURNAL_NAME, path + " is longer than any such file");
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
        it->second.task = task_of(*t, &it->second.status);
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
        runs_[run->id].task = task_of(*run, &runs_[run->id].status);
        left.cut_short.scheduled.push_back(std::move(run));
        took_earlier = true;
    }
    prune(false);
    recount();
    // The file as it was (its records end at `whole`) and its spare: both take the room the records need now, or
    // the room they had (the store's tasks take theirs once it is loaded).
    std::string spare_why;
    // A file of an earlier version has no NUL bytes past its records.
    const bool earlier_file = old.get() >= 0 && text.find('\0', whole) == std::string::npos;
    file_.open(state, RUN_JOURNAL_NAME, old.release(), static_cast<off_t>(whole), earlier_file, &spare_why);
    if (why.empty()) why = spare_why;
    static_cast<void>(file_.grow(std::max(room_for(rewrite_), file_.file_room()), nullptr));
    if (compact()) {
        if (took_earlier || !old_why.empty()) static_cast<void>(state.remove(RUN_LIST_OLD_NAME));
    } else {
        // The file as it was goes on taking records after its last whole one, unless it lacks some: then it is
        // written once it can be (sync), and the starts wait until then, and say why.
        behind_ = !file_.has_file() || took_earlier;
    }
    if (!why.empty() || !old_why.empty()) set_error(error, why.empty() ? old_why : why);
    return why.empty() && old_why.empty() ? 0 : 1;
}

void RunJournal::close() {
    file_.close();
    state_ = nullptr;
    lists_ = nullptr;
    runs_.clear();
    tasks_.clear();
    waiting_.clear();
    waiting_tasks_.clear();
    owed_ = rewrite_ = wanted_ = 0;
    behind_ = false;
    dirty_ = false;
}

void RunJournal::prune(bool claims) {
    std::set<std::string> later;
    for (auto it = runs_.rbegin(); it != runs_.rend();) {
        const bool needless = it->second.ended && later.count(it->second.task) != 0;
        later.insert(it->second.task);
        it = needless ? std::make_reverse_iterator(runs_.erase(std::next(it).base())) : std::next(it);
    }
    if (!claims || !lists_) return;
    // Each task of the store claims its newest run as its last runs are found (taskstore/run_status.h): by its
    // creation stamp, else its name. A run that ended and that no task claims is of a task no longer in the store.
    taskstore::RunStatusList newest_first;
    std::vector<int> seqs;
    for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) {
        newest_first.push_back(it->second.status);
        seqs.push_back(it->first);
    }
    std::set<int> claimed;
    for (const taskstore::TaskRunStatus* s :
         taskstore::run_status_of_tasks(newest_first, *lists_, taskstore::RUN_STATUS_SCHEDULED))
        if (s) claimed.insert(seqs[static_cast<std::size_t>(s - newest_first.data())]);
    std::erase_if(runs_, [&](const auto& run) { return run.second.ended && !claimed.count(run.first); });
}

void RunJournal::recount() {
    owed_ = 0;
    rewrite_ = static_cast<off_t>(std::strlen(RUN_JOURNAL_HEADER) + 1);
    for (const auto& [seq, run] : runs_) {
        if (!run.ended) owed_ += end_bytes(seq);
        rewrite_ += static_cast<off_t>(run.line.size()) + end_bytes(seq);
    }
}

bool RunJournal::compact() {
    std::string text = std::string(RUN_JOURNAL_HEADER) + "\n";
    for (const auto& [seq, run] : runs_) {
        text += run.line;
        if (run.ended) text += end_line(seq);
    }
    // A spare with much more room than the store wants gives the rest back as it is written anew.
    if (wanted_ > 0) file_.trim_spare(wanted_);
    if (!file_.rewrite(text, &error_)) {
        behind_ = behind_ || !file_.has_file();
        retry_at_ = engine::monotonic_ms() + RETRY_MS;
        return false;  // the file as it was goes on taking records
    }
    dirty_ = false;
    behind_ = false;
    return true;
}

void RunJournal::fit_store(const taskstore::TaskLists& lists, int slots) {
    if (!state_) return;
    lists_ = &lists;
    slots_ = slots;
    prune(true);
    recount();
    tasks_.clear();
    for (const ScheduledTask* t = lists.scheduled.first; t; t = t->next) {
        std::string line;
        if (start_line(SEQ_LONGEST, *t, TIME_LONGEST, line, nullptr) != 0) continue;  // never started: it cannot be
        tasks_.push_back({task_of(*t), t->def.name, static_cast<off_t>(line.size()) + end_bytes(SEQ_LONGEST)});
        taskstore::task_wipe_text(line);
    }
    take_room();
}

void RunJournal::take_room() {
    // What a run going on takes at most: a start of the longest task, or of a run going on.
    off_t longest = 0;
    for (const auto& [seq, run] : runs_)
        longest = std::max(longest, static_cast<off_t>(run.line.size()) + end_bytes(seq));
    const auto needed = [&](off_t tasks, off_t largest) {
        return static_cast<off_t>(std::strlen(RUN_JOURNAL_HEADER) + 1) + tasks + slots_ * std::max(largest, longest);
    };
    off_t all = 0, largest = 0;
    for (const TaskRoom& t : tasks_) {
        all += t.bytes;
        largest = std::max(largest, t.bytes);
    }
    wanted_ = room_for(needed(all, largest));
    std::string why;
    if (file_.room() < wanted_ && !file_.grow(wanted_, &why))
        static_cast<void>(file_.grow(pages(needed(all, largest))));
    if (!file_.has_file() || behind_) static_cast<void>(compact());
    // The tasks that have room: first those with runs in the file, then those that had room, then the rest, each in
    // the store's order; the others wait.
    std::set<std::string> known;
    for (const auto& [seq, run] : runs_) known.insert(run.task);
    std::vector<const TaskRoom*> order;
    for (int pass = 0; pass < 3; ++pass)
        for (const TaskRoom& t : tasks_) {
            const bool in_file = known.count(t.task) != 0, had_room = !waiting_tasks_.count(t.task);
            if ((pass == 0 && in_file) || (pass == 1 && !in_file && had_room) || (pass == 2 && !in_file && !had_room))
                order.push_back(&t);
        }
    const off_t room = file_.has_file() ? file_.room() : 0;
    off_t taken = 0;
    largest = 0;
    std::set<std::string> without;
    std::vector<std::string> names;
    for (const TaskRoom* t : order) {
        if (needed(taken + t->bytes, std::max(largest, t->bytes)) <= room) {
            taken += t->bytes;
            largest = std::max(largest, t->bytes);
        } else if (without.insert(t->task).second) {
            names.push_back(t->name);
        }
    }
    waiting_tasks_ = std::move(without);
    waiting_ = std::move(names);
    waiting_why_ =
        why.empty()
            ? (error_.empty() ? secure_error_text("Cannot write " + state_->path(RUN_JOURNAL_NAME), ENOSPC) : error_)
            : why;
    retry_at_ = engine::monotonic_ms() + RETRY_MS;
}

bool RunJournal::has_room_for(const ScheduledTask& entry) const {
    return waiting_tasks_.empty() || !waiting_tasks_.count(task_of(entry));
}

int RunJournal::started(const ScheduledTask& entry, const std::string& started, std::string* why) {
    if (!state_) {
        set_error(why, "the service's state folder cannot be used");
        return 0;
    }
    if (!has_room_for(entry)) {
        set_error(why, waiting_why_);
        return 0;
    }
    const int seq = next_seq_;
    std::string line;
    if (start_line(seq, entry, started, line, why) != 0) return 0;
    // Its end comes with it, in the room owed, and the ends of the runs going on keep theirs.
    const auto fits = [&] {
        return !behind_ && file_.end() + static_cast<off_t>(line.size()) + owed_ + end_bytes(seq) <= file_.file_room();
    };
    std::string failure;
    if (!fits() && !(compact() && fits())) {
        // Written anew without what it no longer needs, the file had no room either.
        failure = behind_ && !error_.empty()
                      ? error_
                      : secure_error_text("Cannot write " + state_->path(RUN_JOURNAL_NAME), ENOSPC) +
                            " (the room kept for it is used up)";
    } else if (file_.append(line, &failure)) {
        ++next_seq_;
        if (!file_.flush(&failure)) {
            // Not known to be on the disk: written off at once, and the run waits.
            if (!file_.append(end_line(seq))) behind_ = true;
        } else {
            dirty_ = false;
            runs_[seq].line = std::move(line);
            runs_[seq].task = task_of(entry, &runs_[seq].status);
            prune(false);
            recount();
            return seq;
        }
    }
    set_error(why, failure);
    taskstore::task_wipe_text(line);
    return 0;
}

void RunJournal::ended(int seq) {
    auto it = runs_.find(seq);
    if (it == runs_.end() || it->second.ended) return;
    it->second.ended = true;
    // Written in its own room; a file that lacks it is written anew with it.
    if (!behind_) {
        behind_ = !file_.append(end_line(seq), &error_);
        dirty_ = dirty_ || !behind_;
    }
    if (it->second.stored) runs_.erase(it);
    prune(true);
    recount();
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
        it = it->second.ended ? runs_.erase(it) : std::next(it);
    }
    recount();
}

void RunJournal::sync() {
    if (!state_) return;
    if ((behind_ || !waiting_.empty()) && engine::monotonic_ms() >= retry_at_) {
        retry_at_ = engine::monotonic_ms() + RETRY_MS;
        if (behind_) static_cast<void>(compact());
        if (!waiting_.empty()) take_room();
    }
    if (dirty_ && !file_.flush(&error_)) behind_ = true;
    dirty_ = false;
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
