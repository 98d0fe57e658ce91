#include "schedsource/trigger_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "base/text_util.h"
#include "platform/monotonic_clock.h"
#include "platform/whole_io.h"
#include "platform/secure_folder.h"
#include "schedsource/service_log.h"
#include "taskstore/task_records.h"

namespace sched {

const char* const TRIGGER_JOURNAL_NAME = "tarvosched.events";
const char* const TRIGGER_JOURNAL_HEADER = "TRIGEVENTS 1";

namespace {

// The file is rewritten when it holds more dead records than this, and this many times the live events.
constexpr std::uint64_t COMPACT_MIN_RECORDS = 1024;
constexpr std::uint64_t COMPACT_RATIO = 4;
// Room allocated ahead past the file's end, so that records go on being written while the disk is full;
// it is allocated again once half of it is used.
constexpr off_t RESERVE_BYTES = 64 * 1024;

std::string escaped(const std::string& text) {
    static const char* const HEX = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '%' || c < 32) {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool unescaped(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int high = i + 1 < text.size() ? engine::text_hex_digit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? engine::text_hex_digit(text[i + 2]) : -1;
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

bool parse_number(const std::string& text, std::uint64_t& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19) return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

bool parse_seq(const std::string& text, std::uint64_t& seq) { return parse_number(text, seq) && seq != 0; }

// The trailing fields of an E record: device, inode, birth time (ns since 1970, before it on a clock set wrong).
bool parse_identity(const std::string& dev, const std::string& ino, const std::string& born, FileIdentity& id) {
    const bool before_1970 = !born.empty() && born[0] == '-';
    std::uint64_t born_ns = 0;
    if (!parse_number(dev, id.device) || !parse_number(ino, id.inode) ||
        !parse_number(born.substr(before_1970 ? 1 : 0), born_ns) || born_ns > static_cast<std::uint64_t>(INT64_MAX))
        return false;
    id.born_ns = before_1970 ? -static_cast<std::int64_t>(born_ns) : static_cast<std::int64_t>(born_ns);
    return true;
}

JournalEvent event_of(const std::string& task, const std::string& folder, int type, const std::string& name,
                      const std::string& path, const FileIdentity* file_id) {
    JournalEvent e;
    if (file_id) {
        e.file_id = *file_id;
        e.file_id_known = true;
    }
    e.type = type;
    e.task = task;
    e.folder = folder;
    e.name = name;
    e.path = path;
    return e;
}

std::string change_line(std::uint64_t seq, char kind) {
    return std::string(1, kind) + "\t" + std::to_string(seq) + "\n";
}

// The bytes of the change records an event in the file may still need: complete, started, done.
off_t owed_bytes(const JournalEvent& e) {
    const off_t line = static_cast<off_t>(change_line(e.seq, 'D').size());
    return line * ((e.pending ? 1 : 0) + (e.started ? 0 : 1) + 1);
}

std::string entry_line(const JournalEvent& e) {
    std::string line = "E\t" + std::to_string(e.seq) + "\t" + (e.pending ? "P" : "Q") + "\t" + std::to_string(e.type) +
                       "\t" + escaped(e.task) + "\t" + escaped(e.folder) + "\t" + escaped(e.name) + "\t" +
                       escaped(e.path);
    if (e.file_id_known)
        line += "\t" + std::to_string(e.file_id.device) + "\t" + std::to_string(e.file_id.inode) + "\t" +
                std::to_string(e.file_id.born_ns);
    return line + "\n";
}

// A done event whose file's birth no W time of its task has passed yet: a walk at the start would take the file as
// not taken in, so the event is kept (as done) until a W time passes it. Only files with a birth time.
bool unpassed(const JournalEvent& e, const TakenTo& taken_to) {
    if (!e.file_id_known || e.file_id.born_ns <= 0) return false;
    const auto to = taken_to.find({e.task, e.folder});
    return to != taken_to.end() && e.file_id.born_ns >= to->second;
}

// Applies a change record ('C' complete, 'S' started, 'D' done) to the live event: false when there is no such
// event or change. An event done goes to *done when given.
bool apply_change(std::map<std::uint64_t, JournalEvent>& live, std::uint64_t seq, char kind,
                  std::map<std::uint64_t, JournalEvent>* done = nullptr) {
    auto it = live.find(seq);
    if (it == live.end()) return false;
    if (kind == 'C') {
        it->second.pending = false;
    } else if (kind == 'S') {
        it->second.started = true;
    } else if (kind == 'D') {
        if (done && it->second.file_id_known) (*done)[seq] = std::move(it->second);
        live.erase(it);
    } else {
        return false;
    }
    return true;
}

std::string watch_line(const WatchKey& key, std::int64_t ns) {
    return "W\t" + std::to_string(ns) + "\t" + escaped(key.first) + "\t" + escaped(key.second) + "\n";
}

// The events of a file as read: those alive, and those done that name a file.
struct ReadEvents {
    std::map<std::uint64_t, JournalEvent> live, done;
};

// Applies one record to the events and the watches.
void apply(const std::string& line, ReadEvents& events, TakenTo& taken_to, std::uint64_t& highest) {
    const std::vector<std::string> f = fields_of(line);
    if (f.size() == 4 && f[0] == "W") {
        std::uint64_t ns = 0;
        WatchKey key;
        if (parse_seq(f[1], ns) && ns <= static_cast<std::uint64_t>(INT64_MAX) && unescaped(f[2], key.first) &&
            unescaped(f[3], key.second))
            taken_to[key] = static_cast<std::int64_t>(ns);
        return;
    }
    std::uint64_t seq = 0;
    if (f.size() < 2 || !parse_seq(f[1], seq)) return;
    highest = std::max(highest, seq);
    // An older service wrote no identity of the file.
    if (f[0] == "E" && (f.size() == 8 || f.size() == 11) && (f[2] == "P" || f[2] == "Q")) {
        JournalEvent e;
        e.seq = seq;
        e.pending = f[2] == "P";
        e.type = std::atoi(f[3].c_str());
        if (!unescaped(f[4], e.task) || !unescaped(f[5], e.folder) || !unescaped(f[6], e.name) ||
            !unescaped(f[7], e.path))
            return;
        if (f.size() == 11) {
            if (!parse_identity(f[8], f[9], f[10], e.file_id)) return;
            e.file_id_known = true;
        }
        events.done.erase(seq);
        events.live[seq] = std::move(e);
        return;
    }
    if (f.size() == 2 && f[0].size() == 1) apply_change(events.live, seq, f[0][0], &events.done);
}

// The longest line read as a record: four escaped texts of at most a path's length each, and a margin.
constexpr std::size_t LINE_MAX_BYTES = 4 * 3 * 4096 + 256;

// Reads the records of the open file line by line, with the length of its whole lines in `whole`: Read;
// SetAside with *error when it is not a list of events (it is not yet set aside); Unreadable with *error.
StateRead read_records(int fd, const std::string& path, ReadEvents& events, TakenTo& taken_to, std::uint64_t& highest,
                       off_t& whole, std::string* error) {
    whole = 0;
    off_t at = 0;
    std::string line;
    bool first = true, overlong = false;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (error) *error = secure_error_text("Cannot read " + path, errno) + ": it is kept as it is";
            return StateRead::Unreadable;
        }
        if (n == 0) return StateRead::Read;  // what follows the last line end was cut short
        for (const char* p = buf; p < buf + n;) {
            const char* end = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(buf + n - p)));
            const std::size_t take = static_cast<std::size_t>((end ? end : buf + n) - p);
            if (!overlong && line.size() + take <= LINE_MAX_BYTES)
                line.append(p, take);
            else
                overlong = true;  // no record is that long: skipped
            if (first && overlong) {
                if (error) *error = path + " is not a list of folder events";
                return StateRead::SetAside;
            }
            if (!end) break;
            p = end + 1;
            whole = at + (p - buf);
            if (first) {
                first = false;
                if (line != TRIGGER_JOURNAL_HEADER) {
                    if (error) *error = path + " is not a list of folder events";
                    return StateRead::SetAside;
                }
            } else if (!overlong) {
                apply(line, events, taken_to, highest);
            }
            line.clear();
            overlong = false;
        }
        at += n;  // the offset of the next read
    }
}

// Reads the file's records, opened as the service's own: Read with the descriptor in fd (-1 when there is no
// file); SetAside with *error when the file is not the service's own (it is then set aside); Unreadable with
// *error when the system could not read it (it is kept as it is). Nothing is left in `events` unless it is read.
StateRead read_journal(const StateFolder& state, ReadEvents& events, TakenTo& taken_to, std::uint64_t& highest,
                       int& fd, off_t& whole, std::string* error) {
    std::string why;
    StateRead got = state.open_own(TRIGGER_JOURNAL_NAME, TRIGGER_JOURNAL_HEADER, O_RDWR, fd, &why);
    if (got == StateRead::Read && fd < 0) return got;
    if (got == StateRead::Read) {
        got = read_records(fd, state.path(TRIGGER_JOURNAL_NAME), events, taken_to, highest, whole, &why);
        if (got == StateRead::Read) return got;
        ::close(fd);
        fd = -1;
        // Kept for a look, under another name; the service starts a journal of its own.
        if (got == StateRead::SetAside) why = state.set_aside(TRIGGER_JOURNAL_NAME, why);
    }
    events = {};
    taken_to.clear();
    if (error) *error = why;
    return got;
}

}  // namespace

int TriggerJournal::open(const StateFolder& state, std::vector<JournalEvent>& left, std::string* error,
                         std::string* set_aside, TakenInFolders* taken_in) {
    std::lock_guard guard(lock_);
    left.clear();
    path_ = state.path(TRIGGER_JOURNAL_NAME);
    live_.clear();
    if (!state.is_open()) {
        if (error) *error = "The folder of " + path_ + " cannot be used";
        return 1;
    }
    state_ = &state;
    std::uint64_t highest = 0;
    int old_fd = -1;
    off_t whole = 0;
    std::string why;
    taken_to_.clear();
    done_unpassed_.clear();
    ReadEvents read;
    const StateRead got = read_journal(state, read, taken_to_, highest, old_fd, whole, &why);
    if (got == StateRead::Unreadable) {
        // Nothing is written over what the file holds: the journal stays closed until it is read.
        state_ = nullptr;
        if (error) *error = why;
        return 2;
    }
    if (got == StateRead::SetAside && set_aside) *set_aside = why;
    live_ = std::move(read.live);
    for (auto& [seq, e] : read.done)
        if (unpassed(e, taken_to_)) done_unpassed_[seq] = std::move(e);
    if (taken_in) {
        taken_in->clear();
        for (const auto& [key, ns] : taken_to_) (*taken_in)[key].before_ns = ns;
        for (const auto* events : {&live_, &done_unpassed_})
            for (const auto& [seq, e] : *events)
                if (auto it = taken_in->find({e.task, e.folder}); it != taken_in->end() && e.file_id_known)
                    it->second.files.insert(e.file_id);
    }
    next_seq_ = highest + 1;
    for (const auto& [seq, e] : live_) left.push_back(e);
    if (compact_locked()) {
        if (old_fd >= 0) ::close(old_fd);
        return 0;
    }
    if (old_fd >= 0) {
        // The file as it was goes on taking records (after its last whole one), through the descriptor read.
        fd_ = old_fd;
        size_ = whole;
        static_cast<void>(::ftruncate(fd_, size_));
        static_cast<void>(::fcntl(fd_, F_SETFL, O_APPEND));
        records_ = live_.size();
        behind_ = false;
        unwritten_.clear();
        owed_ = 0;
        for (const auto& [seq, e] : live_) owed_ += owed_bytes(e);
        error_.clear();
        reserve_locked();
        return 0;
    }
    for (const auto& [seq, e] : live_) unwritten_.insert(seq);
    if (error) *error = error_;
    error_reported_ = true;  // said by the caller
    error_.clear();
    return 1;
}

void TriggerJournal::catch_up() {
    std::lock_guard guard(lock_);
    if (state_ && behind_ && engine::monotonic_ms() >= retry_at_) compact_locked();
}

void TriggerJournal::report(taskstore::StoreContext& store) {
    const std::string error = take_error();
    if (!error.empty())
        slog_write(store, "Folder events cannot be kept across a restart of the service: " + error, SLOG_WARN);
    if (take_resumed()) slog_write(store, "Folder events are kept across a restart of the service again", SLOG_NOTE);
}

void TriggerJournal::close() {
    std::lock_guard guard(lock_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    state_ = nullptr;
    live_.clear();
    done_unpassed_.clear();
    taken_to_.clear();
    unwritten_.clear();
    ended_unwritten_.clear();
    owed_ = 0;
    behind_ = false;
    reserved_end_ = 0;
    reserve_works_ = true;
}

TriggerJournal::Unkept TriggerJournal::stop() {
    std::lock_guard guard(lock_);
    Unkept out;
    if (!state_) return out;
    if (behind_) compact_locked();  // at once: there is no later try
    if (fd_ >= 0 && dirty_ && ::fdatasync(fd_) != 0) fail_locked(secure_error_text("Cannot flush " + path_, errno));
    dirty_ = false;
    if (!behind_) return out;
    out.why = error_;
    for (std::uint64_t seq : unwritten_)
        if (auto it = live_.find(seq); it != live_.end()) out.lost.push_back(it->second);
    for (const auto& [seq, e] : ended_unwritten_) out.ended.push_back(e);
    return out;
}

void TriggerJournal::fail_locked(const std::string& why) {
    if (error_.empty()) error_ = why;
    if (!behind_) retry_at_ = engine::monotonic_ms() + JOURNAL_RETRY_MS;
    behind_ = true;
}

void TriggerJournal::reserve_locked() {
    if (fd_ < 0 || !reserve_works_ || size_ + owed_ + RESERVE_BYTES / 2 <= reserved_end_) return;
    // The room for the ends of the events in the file comes on top.
    const off_t length = owed_ + RESERVE_BYTES;
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, size_, length) == 0) {
        reserved_end_ = std::max(reserved_end_, size_ + length);
    } else if (errno == EOPNOTSUPP || errno == ENOSYS) {
        // Where the file system cannot allocate ahead, records take room as they come.
        reserve_works_ = false;
        reserved_end_ = 0;
    }
    // No room: what was allocated before is still there.
}

bool TriggerJournal::compact_locked() {
    std::string text = std::string(TRIGGER_JOURNAL_HEADER) + "\n";
    for (const auto& [key, ns] : taken_to_) text += watch_line(key, ns);
    for (const auto& [seq, e] : live_) {
        text += entry_line(e);
        if (e.started) text += change_line(seq, 'S');
    }
    for (const auto& [seq, e] : done_unpassed_) text += entry_line(e) + change_line(seq, 'D');
    std::string why;
    int kept = -1;
    if (state_->replace(TRIGGER_JOURNAL_NAME, text, true, &why, &kept) != 0) {
        fail_locked(why);
        retry_at_ = engine::monotonic_ms() + JOURNAL_RETRY_MS;
        return false;  // the file as it was goes on taking records
    }
    // Written through the descriptor of the file just written: the name is not opened again.
    if (fd_ >= 0) ::close(fd_);
    fd_ = kept;
    static_cast<void>(::fcntl(fd_, F_SETFL, O_APPEND));
    records_ = live_.size() + 2 * done_unpassed_.size();
    size_ = static_cast<off_t>(text.size());
    unwritten_.clear();
    ended_unwritten_.clear();
    owed_ = 0;
    for (const auto& [seq, e] : live_) owed_ += owed_bytes(e);
    reserved_end_ = 0;
    reserve_locked();
    dirty_ = false;
    if (behind_ && error_reported_) resumed_ = true;
    behind_ = false;
    error_.clear();
    error_reported_ = false;
    return true;
}

bool TriggerJournal::write_locked(const std::string& line, bool end_room) {
    if (fd_ < 0) {
        behind_ = true;  // the file is written anew from the events in memory
        return false;
    }
    // Within the room allocated ahead, the part kept for the ends of the events in the file is used only by them:
    // an event that was written down can always be written off, also on a full disk.
    if (reserved_end_ > 0) {
        const off_t limit = reserved_end_ - (end_room ? 0 : owed_);
        if (size_ + static_cast<off_t>(line.size()) > limit) reserve_locked();
        if (size_ + static_cast<off_t>(line.size()) > reserved_end_ - (end_room ? 0 : owed_)) {
            fail_locked(secure_error_text("Cannot write " + path_, ENOSPC) + " (the room kept ahead is used up)");
            return false;
        }
    }
    // Also while the file is behind: a record that reaches it (the end of a run, in the reserve) is
    // kept across a kill, and the file read back stays whole, with its gaps filled at the rewrite.
    const std::size_t off = fd_write_all(fd_, line.data(), line.size());
    if (off < line.size()) {
        const int err = errno;
        // Cut back to the last whole record: the next record never follows half of one.
        if (off > 0) static_cast<void>(::ftruncate(fd_, size_));
        reserved_end_ = 0;  // what was allocated ahead is used up (or given back by the cut)
        fail_locked(secure_error_text("Cannot write " + path_, err));
        return false;
    }
    size_ += static_cast<off_t>(line.size());
    ++records_;
    dirty_ = true;
    return true;
}

std::uint64_t TriggerJournal::add(JournalEvent e) {
    std::lock_guard guard(lock_);
    if (!state_) return 0;
    e.seq = next_seq_++;
    if (write_locked(entry_line(e), false))
        owed_ += owed_bytes(e);
    else
        unwritten_.insert(e.seq);  // its changes are not written either: the rewrite holds it whole
    live_[e.seq] = e;
    return e.seq;
}

std::uint64_t TriggerJournal::add_pending(const std::string& task, const std::string& folder, const std::string& name,
                                          const std::string& path, const FileIdentity* file_id) {
    // Its type is that of the event it becomes once complete.
    JournalEvent e = event_of(task, folder, taskstore::TRIG_ADD, name, path, file_id);
    e.pending = true;
    return add(std::move(e));
}

std::uint64_t TriggerJournal::add_queued(const std::string& task, const std::string& folder, int type,
                                         const std::string& name, const std::string& path,
                                         const FileIdentity* file_id) {
    return add(event_of(task, folder, type, name, path, file_id));
}

void TriggerJournal::change(std::uint64_t seq, char kind) {
    std::lock_guard guard(lock_);
    auto it = seq == 0 ? live_.end() : live_.find(seq);
    if (it == live_.end()) return;
    const JournalEvent before = it->second;
    if (!apply_change(live_, seq, kind)) return;
    if (kind == 'D' && unpassed(before, taken_to_)) done_unpassed_[seq] = before;
    if (unwritten_.count(seq)) {
        if (kind == 'D') unwritten_.erase(seq);
        return;  // not in the file: the rewrite holds it as it is then
    }
    owed_ -= owed_bytes(before);
    if (kind != 'D') owed_ += owed_bytes(live_.at(seq));
    // An event in the file is written off in the room kept for it.
    if (!write_locked(change_line(seq, kind), true) && kind == 'D') ended_unwritten_[seq] = before;
    if (kind == 'D' && !behind_ && records_ > COMPACT_MIN_RECORDS &&
        records_ > COMPACT_RATIO * (live_.size() + 2 * done_unpassed_.size()))
        compact_locked();
}

void TriggerJournal::watching(const std::string& task, const std::string& folder, std::int64_t since_ns) {
    std::lock_guard guard(lock_);
    if (!state_) return;
    const WatchKey key{task, folder};
    auto it = taken_to_.find(key);
    if (it != taken_to_.end() && it->second >= since_ns) return;
    taken_to_[key] = since_ns;
    write_locked(watch_line(key, since_ns), false);  // a record that did not fit is in the rewrite
    // The done events whose files were born before are no longer needed at a start.
    for (auto e = done_unpassed_.begin(); e != done_unpassed_.end();)
        e = unpassed(e->second, taken_to_) ? std::next(e) : done_unpassed_.erase(e);
}

std::uint64_t TriggerJournal::confirmed(std::uint64_t seq, const FileIdentity* file_id) {
    JournalEvent renewed;
    {
        std::lock_guard guard(lock_);
        const auto it = seq == 0 || !file_id ? live_.end() : live_.find(seq);
        if (it == live_.end() || (it->second.file_id_known && it->second.file_id == *file_id)) {
            renewed.seq = 0;
        } else {
            renewed = it->second;
            renewed.pending = false;
        }
    }
    if (renewed.seq == 0) {
        change(seq, 'C');
        return seq;
    }
    // Another file under the name (or none written down): a run taken up after a restart checks the file queued.
    // Written before the old entry is done: a kill between the two loses neither.
    renewed.file_id = *file_id;
    renewed.file_id_known = true;
    const std::uint64_t queued = add(std::move(renewed));
    done(seq);
    return queued;
}
void TriggerJournal::started(std::uint64_t seq) { change(seq, 'S'); }
void TriggerJournal::done(std::uint64_t seq) { change(seq, 'D'); }

void TriggerJournal::sync() {
    std::lock_guard guard(lock_);
    if (!state_) return;
    if (behind_ && engine::monotonic_ms() >= retry_at_) compact_locked();
    if (fd_ < 0) return;
    if (dirty_ && ::fdatasync(fd_) != 0) fail_locked(secure_error_text("Cannot flush " + path_, errno));
    dirty_ = false;
    if (!behind_) reserve_locked();
}

bool TriggerJournal::behind() {
    std::lock_guard guard(lock_);
    return state_ && behind_;
}

std::string TriggerJournal::take_error() {
    std::lock_guard guard(lock_);
    if (error_.empty() || error_reported_) return {};
    error_reported_ = true;
    return error_;
}

bool TriggerJournal::take_resumed() {
    std::lock_guard guard(lock_);
    return std::exchange(resumed_, false);
}

}  // namespace sched
