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
#include "schedsource/state_lines.h"
#include "platform/error_text.h"
#include "platform/monotonic_clock.h"
#include "platform/whole_io.h"
#include "platform/secure_folder.h"
#include "schedsource/service_log.h"
#include "taskstore/task_records.h"

namespace sched {

const char* const TRIGGER_JOURNAL_NAME = "tarvosched.events";
const char* const TRIGGER_JOURNAL_HEADER = "TRIGEVENTS 1";

namespace {

// The file is rewritten when it is longer than this and this many times as long as written anew: counted in bytes,
// since the record of an event with its names is many times as long as one of its changes.
constexpr off_t COMPACT_MIN_BYTES = 64 * 1024;
constexpr off_t COMPACT_RATIO = 4;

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

std::string identity_fields(const FileIdentity& id) {
    return std::to_string(id.device) + "\t" + std::to_string(id.inode) + "\t" + std::to_string(id.born_ns);
}

// The widest stamp: the room a line is given whatever the stamp it comes to hold.
constexpr FileStamp WIDEST_STAMP{INT64_MIN, INT64_MIN};

std::string track_line(int table, const FileIdentity& id, const std::string& name, const FileStamp& stamp) {
    std::string line = "K\t" + std::to_string(table) + "\t" + identity_fields(id) + "\t" + state_escaped(name);
    if (stamp.known() || stamp == WIDEST_STAMP)
        line += "\t" + std::to_string(stamp.size) + "\t" + std::to_string(stamp.modified_ns);
    return line + "\n";
}

FileStamp stamp_of(const TrackedTable& table, const FileIdentity& id) {
    const auto it = table.stamps.find(id);
    return it == table.stamps.end() ? FileStamp() : it->second;
}

std::string untrack_line(int table, const FileIdentity& id) {
    return "U\t" + std::to_string(table) + "\t" + identity_fields(id) + "\n";
}

std::string table_line(int table, int mask, const WatchKey& key, std::int64_t since_ns = 0) {
    return "T\t" + std::to_string(table) + "\t" + std::to_string(mask) + "\t" + state_escaped(key.first) + "\t" +
           state_escaped(key.second) + (since_ns > 0 ? "\t" + std::to_string(since_ns) : std::string()) + "\n";
}

std::string complete_line(int table) { return "V\t" + std::to_string(table) + "\n"; }

// The bytes of the change records an event in the file may still need: complete, started, done, and for a new
// file not yet complete its entry in its table (under a name no longer than its path, escaped).
off_t owed_bytes(const JournalEvent& e) {
    const off_t line = static_cast<off_t>(change_line(e.seq, 'D').size());
    const FileIdentity widest{~0ull, ~0ull, INT64_MIN};
    const off_t entry = e.pending ? static_cast<off_t>(track_line(INT32_MAX, widest, e.path, WIDEST_STAMP).size()) : 0;
    return line * ((e.pending ? 1 : 0) + (e.started ? 0 : 1) + 1) + entry;
}

std::string entry_line(const JournalEvent& e) {
    std::string line = "E\t" + std::to_string(e.seq) + "\t" + (e.pending ? "P" : "Q") + "\t" + std::to_string(e.type) +
                       "\t" + state_escaped(e.task) + "\t" + state_escaped(e.folder) + "\t" + state_escaped(e.name) +
                       "\t" + state_escaped(e.path);
    if (e.file_id_known) line += "\t" + identity_fields(e.file_id);
    return line + "\n";
}

// The bytes that each thing takes in the file written anew (a table under a number no shorter than any): an event
// alive, a tracked file, a table without its files, a table with them.
off_t rewrite_bytes(const JournalEvent& e) {
    return static_cast<off_t>(entry_line(e).size() + (e.started ? change_line(e.seq, 'S').size() : 0));
}
off_t rewrite_bytes(const FileIdentity& id, const std::string& name) {
    return static_cast<off_t>(track_line(INT32_MAX, id, name, WIDEST_STAMP).size());
}
off_t rewrite_bytes(const WatchKey& key, int mask) {
    return static_cast<off_t>(table_line(INT32_MAX, mask, key, INT64_MAX).size() + complete_line(INT32_MAX).size());
}
off_t rewrite_bytes(const WatchKey& key, const TrackedTable& table) {
    off_t bytes = rewrite_bytes(key, table.mask);
    for (const auto& [id, name] : table.files) bytes += rewrite_bytes(id, name);
    return bytes;
}

// Applies a change record ('C' complete, 'S' started, 'D' done) to the live event: false when there is no such
// event or change.
bool apply_change(std::map<std::uint64_t, JournalEvent>& live, std::uint64_t seq, char kind) {
    auto it = live.find(seq);
    if (it == live.end()) return false;
    if (kind == 'C') {
        it->second.pending = false;
    } else if (kind == 'S') {
        it->second.started = true;
    } else if (kind == 'D') {
        live.erase(it);
    } else {
        return false;
    }
    return true;
}

// What a file holds as read: the events alive, and the tables by their numbers in the file.
struct ReadEvents {
    std::map<std::uint64_t, JournalEvent> live;
    std::map<int, std::pair<WatchKey, TrackedTable>> tables;
};

bool parse_table(const std::string& text, int& table) {
    std::uint64_t n = 0;
    if (!parse_seq(text, n) || n > INT32_MAX) return false;
    table = static_cast<int>(n);
    return true;
}

// Applies a record of a table of tracked files: false when it is none.
bool apply_table(const std::vector<std::string>& f, ReadEvents& events) {
    int number = 0;
    if (f.empty() || f[0].size() != 1 || f.size() < 2 || !parse_table(f[1], number)) return false;
    const char kind = f[0][0];
    if (kind == 'T' && (f.size() == 5 || f.size() == 6)) {
        std::uint64_t mask = 0, since = 0;
        WatchKey key;
        if (!parse_number(f[2], mask) || mask > 7 || !state_unescaped(f[3], key.first) ||
            !state_unescaped(f[4], key.second) ||
            (f.size() == 6 && (!parse_number(f[5], since) || since > INT64_MAX)))
            return true;
        // A table of that folder under another number is replaced.
        std::erase_if(events.tables, [&](const auto& t) { return t.second.first == key; });
        TrackedTable table;
        table.mask = static_cast<int>(mask);
        table.since_ns = static_cast<std::int64_t>(since);
        events.tables[number] = {key, std::move(table)};
        return true;
    }
    if (kind != 'V' && kind != 'K' && kind != 'U') return false;
    auto it = events.tables.find(number);
    if (it == events.tables.end()) return true;
    TrackedTable& table = it->second.second;
    FileIdentity id;
    if (kind == 'V' && f.size() == 2) {
        table.complete = true;
    } else if (kind == 'K' && f.size() >= 6 && parse_identity(f[2], f[3], f[4], id)) {
        std::string name;
        if (!state_unescaped(f[5], name)) return true;
        // A record whose stamp is missing, spoilt or followed by more keeps its file, as one of unknown state.
        std::uint64_t size = 0, modified = 0;
        if (f.size() == 8 && parse_number(f[6], size) && size <= INT64_MAX && parse_number(f[7], modified) &&
            modified <= INT64_MAX)
            table.stamps[id] = {static_cast<std::int64_t>(size), static_cast<std::int64_t>(modified)};
        else
            table.stamps.erase(id);
        if (f.size() != 6 && !table.stamps.count(id))
            table.unread.insert(id);
        else
            table.unread.erase(id);
        table.files[id] = std::move(name);
    } else if (kind == 'U' && f.size() == 5 && parse_identity(f[2], f[3], f[4], id)) {
        table.files.erase(id);
        table.stamps.erase(id);
        table.unread.erase(id);
    }
    return true;
}

// Applies one record to the events and the tables. An earlier version's W records are passed over.
void apply(const std::string& line, ReadEvents& events, std::uint64_t& highest) {
    const std::vector<std::string> f = state_fields(line);
    if (apply_table(f, events)) return;
    std::uint64_t seq = 0;
    if (f.size() < 2 || !parse_seq(f[1], seq)) return;
    highest = std::max(highest, seq);
    // An older service wrote no identity of the file.
    if (f[0] == "E" && (f.size() == 8 || f.size() == 11) && (f[2] == "P" || f[2] == "Q")) {
        JournalEvent e;
        e.seq = seq;
        e.pending = f[2] == "P";
        e.type = std::atoi(f[3].c_str());
        if (!state_unescaped(f[4], e.task) || !state_unescaped(f[5], e.folder) || !state_unescaped(f[6], e.name) ||
            !state_unescaped(f[7], e.path))
            return;
        if (f.size() == 11) {
            if (!parse_identity(f[8], f[9], f[10], e.file_id)) return;
            e.file_id_known = true;
        }
        events.live[seq] = std::move(e);
        return;
    }
    if (f.size() == 2 && f[0].size() == 1) apply_change(events.live, seq, f[0][0]);
}

// The longest line read as a record: four escaped texts of at most a path's length each, and a margin.
constexpr std::size_t LINE_MAX_BYTES = 4 * 3 * 4096 + 256;

// Reads the records of the open file line by line, with the length of its whole lines in `whole`: Read;
// SetAside with *error when it is not a list of events (it is not yet set aside); Unreadable with *error.
StateRead read_records(int fd, const std::string& path, ReadEvents& events, std::uint64_t& highest, off_t& whole,
                       std::string* error) {
    whole = 0;
    off_t at = 0;
    std::string line;
    bool first = true, overlong = false;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            set_error(error, secure_error_text("Cannot read " + path, errno) + ": it is kept as it is");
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
                set_error(error, path + " is not a list of folder events");
                return StateRead::SetAside;
            }
            if (!end) break;
            p = end + 1;
            whole = at + (p - buf);
            if (first) {
                first = false;
                if (line != TRIGGER_JOURNAL_HEADER) {
                    set_error(error, path + " is not a list of folder events");
                    return StateRead::SetAside;
                }
            } else if (!overlong) {
                apply(line, events, highest);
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
StateRead read_journal(const StateFolder& state, ReadEvents& events, std::uint64_t& highest, int& fd, off_t& whole,
                       std::string* error) {
    std::string why;
    StateRead got = state.open_own(TRIGGER_JOURNAL_NAME, TRIGGER_JOURNAL_HEADER, O_RDWR, fd, &why);
    if (got == StateRead::Read && fd < 0) return got;
    if (got == StateRead::Read) {
        got = read_records(fd, state.path(TRIGGER_JOURNAL_NAME), events, highest, whole, &why);
        if (got == StateRead::Read) return got;
        ::close(fd);
        fd = -1;
        // Kept for a look, under another name; the service starts a journal of its own.
        if (got == StateRead::SetAside) why = state.set_aside(TRIGGER_JOURNAL_NAME, why);
    }
    events = {};
    set_error(error, why);
    return got;
}

}  // namespace

int TriggerJournal::open(const StateFolder& state, std::vector<JournalEvent>& left, std::string* error,
                         std::string* set_aside, TrackedTables* tables) {
    std::lock_guard guard(lock_);
    left.clear();
    path_ = state.path(TRIGGER_JOURNAL_NAME);
    live_.clear();
    if (!state.is_open()) {
        set_error(error, "The folder of " + path_ + " cannot be used");
        return 1;
    }
    state_ = &state;
    std::uint64_t highest = 0;
    int old_fd = -1;
    off_t whole = 0;
    std::string why;
    tables_.clear();
    ReadEvents read;
    const StateRead got = read_journal(state, read, highest, old_fd, whole, &why);
    if (got == StateRead::Unreadable) {
        // Nothing is written over what the file holds: the journal stays closed until it is read.
        state_ = nullptr;
        set_error(error, why);
        return 2;
    }
    if (got == StateRead::SetAside && set_aside) *set_aside = why;
    live_ = std::move(read.live);
    if (tables) tables->clear();
    next_table_ = 1;
    for (auto& [number, table] : read.tables) {
        Table& t = tables_[table.first];
        t.number = next_table_++;  // numbered anew by the rewrite below
        t.t = std::move(table.second);
        if (tables) (*tables)[table.first] = t.t;
        t.t.unread.clear();  // said by the caller; the rewrite keeps these files without a stamp
    }
    next_seq_ = highest + 1;
    for (const auto& [seq, e] : live_) left.push_back(e);
    recount_locked();
    keep_room_locked();
    if (compact_locked()) {
        if (old_fd >= 0) ::close(old_fd);
        return 0;
    }
    if (old_fd >= 0) {
        // The file as it was goes on taking records (after its last whole one), through the descriptor read.
        fd_ = old_fd;
        static_cast<void>(::ftruncate(fd_, whole));
        static_cast<void>(::fcntl(fd_, F_SETFL, O_APPEND));
        behind_ = false;
        unwritten_.clear();
        error_.clear();
        room_.attach(fd_, whole);
        return 0;
    }
    for (const auto& [seq, e] : live_) unwritten_.insert(seq);
    set_error(error, error_);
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
        slog_write(
            store,
            "New folder events wait unrun in their folders until the journal of folder events can take them: " + error,
            SLOG_WARN);
    if (take_resumed()) slog_write(store, "Folder events are kept across a restart of the service again", SLOG_NOTE);
}

void TriggerJournal::close() {
    std::lock_guard guard(lock_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    state_ = nullptr;
    live_.clear();
    tables_.clear();
    unwritten_.clear();
    ended_unwritten_.clear();
    room_.detach();
    room_.set_counts(0, 0);
    behind_ = false;
    holding_ = false;
    held_turn_ = false;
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

void TriggerJournal::recount_locked() {
    off_t owed = 0;
    off_t rewrite = static_cast<off_t>(std::strlen(TRIGGER_JOURNAL_HEADER) + 1);
    for (const auto& [seq, e] : live_) {
        owed += owed_bytes(e);
        rewrite += rewrite_bytes(e);
    }
    for (const auto& [key, table] : tables_) rewrite += rewrite_bytes(key, table.t);
    room_.set_counts(owed, rewrite);
}

bool TriggerJournal::compact_locked() {
    std::string text = std::string(TRIGGER_JOURNAL_HEADER) + "\n";
    int number = 0;
    for (auto& [key, table] : tables_) {
        table.number = ++number;
        text += table_line(number, table.t.mask, key, table.t.complete ? 0 : table.t.since_ns);
        if (table.t.complete) text += complete_line(number);
        for (const auto& [id, name] : table.t.files) text += track_line(number, id, name, stamp_of(table.t, id));
    }
    for (const auto& [seq, e] : live_) {
        text += entry_line(e);
        if (e.started) text += change_line(seq, 'S');
    }
    // The room allocated ahead past what the ends of the events owe is given back first: it takes the file written
    // anew on a full disk. What the ends owe stays, whatever comes of the rewrite.
    room_.give_back();
    std::string why;
    int kept = -1;
    if (state_->replace(TRIGGER_JOURNAL_NAME, text, true, &why, &kept) != 0) {
        fail_locked(why);
        retry_at_ = engine::monotonic_ms() + JOURNAL_RETRY_MS;
        room_.top_up();
        return false;  // the file as it was goes on taking records
    }
    // Written through the descriptor of the file just written: the name is not opened again.
    if (fd_ >= 0) ::close(fd_);
    fd_ = kept;
    static_cast<void>(::fcntl(fd_, F_SETFL, O_APPEND));
    next_table_ = number + 1;
    unwritten_.clear();
    ended_unwritten_.clear();
    recount_locked();
    room_.attach(fd_, static_cast<off_t>(text.size()));
    dirty_ = false;
    behind_ = false;
    // Events of files that wait are not yet kept again (sync says when they are).
    if (!holding_) resume_locked();
    return true;
}

void TriggerJournal::resume_locked() {
    if (error_reported_) resumed_ = true;
    error_.clear();
    error_reported_ = false;
}

bool TriggerJournal::write_locked(const std::string& line, bool end_room, off_t need) {
    if (fd_ < 0) {
        behind_ = true;  // the file is written anew from the events in memory
        return false;
    }
    // Within the room allocated ahead, the part kept for the ends of the events in the file is used only by them:
    // an event that was written down can always be written off, also on a full disk. Any other record leaves room
    // to write the file anew, so that the room of the records of what is done can always be given back.
    switch (room_.fit(static_cast<off_t>(line.size()), need, end_room)) {
        case RoomAhead::Fit::Fits: break;
        case RoomAhead::Fit::Used:
            fail_locked(secure_error_text("Cannot write " + path_, ENOSPC) + " (the room kept ahead is used up)");
            return false;
        case RoomAhead::Fit::NoRewrite:
            fail_locked(secure_error_text("Cannot write " + path_, ENOSPC) +
                        " (no room would be left to write it anew)");
            return false;
    }
    // Also while the file is behind: a record that reaches it (the end of a run, in the reserve) is
    // kept across a kill, and the file read back stays whole, with its gaps filled at the rewrite.
    const std::size_t off = fd_write_all(fd_, line.data(), line.size());
    if (off < line.size()) {
        const int err = errno;
        // Cut back to the last whole record: the next record never follows half of one.
        if (off > 0) static_cast<void>(::ftruncate(fd_, room_.size()));
        room_.write_failed();  // what was allocated ahead is used up (or given back by the cut)
        fail_locked(secure_error_text("Cannot write " + path_, err));
        return false;
    }
    room_.wrote(static_cast<off_t>(line.size()));
    dirty_ = true;
    return true;
}

std::uint64_t TriggerJournal::add(JournalEvent e, bool* held) {
    std::lock_guard guard(lock_);
    if (held) *held = false;
    if (!state_) return 0;
    room_.keep(true);
    e.seq = next_seq_++;
    // The room its changes will need comes with it: an event the file takes can always be written off; so does its
    // place in the file written anew.
    const bool was_behind = behind_;
    const off_t need = owed_bytes(e) + rewrite_bytes(e);
    bool written = write_locked(entry_line(e), false, need);
    if (!written && held && !was_behind && room_.size() > room_.rewrite() && engine::monotonic_ms() >= reclaim_at_) {
        // The records of what is done hold room that the file written anew gives back (tried once a second).
        reclaim_at_ = engine::monotonic_ms() + JOURNAL_RETRY_MS;
        behind_ = was_behind;
        if (compact_locked()) written = write_locked(entry_line(e), false, need);
    }
    if (written) {
        room_.owe(owed_bytes(e));
    } else if (held) {
        // Not kept: it waits where it is, and the caller tries again. The file lacks nothing for it.
        behind_ = was_behind;
        holding_ = true;
        held_turn_ = true;
        --next_seq_;
        *held = true;
        return 0;
    } else {
        unwritten_.insert(e.seq);  // its changes are not written either: the rewrite holds it whole
    }
    room_.count_rewrite(rewrite_bytes(e));
    live_[e.seq] = e;
    return e.seq;
}

std::uint64_t TriggerJournal::add_pending(const std::string& task, const std::string& folder, const std::string& name,
                                          const std::string& path, const FileIdentity* file_id, bool* held) {
    // Its type is that of the event it becomes once complete.
    JournalEvent e = event_of(task, folder, taskstore::TRIG_ADD, name, path, file_id);
    e.pending = true;
    return add(std::move(e), held);
}

std::uint64_t TriggerJournal::add_queued(const std::string& task, const std::string& folder, int type,
                                         const std::string& name, const std::string& path, const FileIdentity* file_id,
                                         bool* held) {
    return add(event_of(task, folder, type, name, path, file_id), held);
}

void TriggerJournal::change(std::uint64_t seq, char kind) {
    std::lock_guard guard(lock_);
    auto it = seq == 0 ? live_.end() : live_.find(seq);
    if (it == live_.end()) return;
    const JournalEvent before = it->second;
    if (!apply_change(live_, seq, kind)) return;
    room_.count_rewrite((kind == 'D' ? 0 : rewrite_bytes(live_.at(seq))) - rewrite_bytes(before));
    if (unwritten_.count(seq)) {
        if (kind == 'D') unwritten_.erase(seq);
        return;  // not in the file: the rewrite holds it as it is then
    }
    room_.owe((kind == 'D' ? 0 : owed_bytes(live_.at(seq))) - owed_bytes(before));
    // An event in the file is written off in the room kept for it.
    if (!write_locked(change_line(seq, kind), true) && kind == 'D') ended_unwritten_[seq] = before;
    if (kind == 'D' && !behind_ && room_.size() > COMPACT_MIN_BYTES && room_.size() > COMPACT_RATIO * room_.rewrite())
        compact_locked();
}

void TriggerJournal::track_begin(const WatchKey& key, int mask, std::int64_t since_ns) {
    std::lock_guard guard(lock_);
    if (!state_) return;
    auto it = tables_.find(key);
    if (it != tables_.end() && it->second.t.mask == mask) return;
    if (it != tables_.end()) room_.count_rewrite(-rewrite_bytes(key, it->second.t));
    Table& table = tables_[key];
    keep_room_locked();
    table = {};
    table.number = next_table_++;
    table.t.mask = mask;
    table.t.since_ns = since_ns;
    const off_t need = rewrite_bytes(key, mask);
    // A record that did not fit is in the rewrite.
    write_locked(table_line(table.number, mask, key, since_ns), false, need);
    room_.count_rewrite(need);
}

void TriggerJournal::track_retain(const std::set<WatchKey>& keys) {
    std::lock_guard guard(lock_);
    // No record: the file drops them when it is rewritten; until then a start passes over them.
    for (auto it = tables_.begin(); it != tables_.end();) {
        if (keys.count(it->first)) {
            ++it;
            continue;
        }
        room_.count_rewrite(-rewrite_bytes(it->first, it->second.t));
        it = tables_.erase(it);
    }
    keep_room_locked();
}

void TriggerJournal::keep_room_locked() { room_.keep(!tables_.empty() || !live_.empty()); }

void TriggerJournal::track_complete(const WatchKey& key) {
    std::lock_guard guard(lock_);
    auto it = tables_.find(key);
    if (it == tables_.end() || it->second.t.complete) return;
    it->second.t.complete = true;
    write_locked(complete_line(it->second.number), false);
}

void TriggerJournal::track(const WatchKey& key, const FileIdentity& id, const std::string& name, bool owed,
                           const FileStamp& stamp) {
    std::lock_guard guard(lock_);
    auto it = tables_.find(key);
    if (it == tables_.end()) return;
    auto [file, added] = it->second.t.files.try_emplace(id, name);
    if (!added && file->second == name && stamp_of(it->second.t, id) == stamp) return;
    if (stamp.known())
        it->second.t.stamps[id] = stamp;
    else
        it->second.t.stamps.erase(id);
    const off_t need = rewrite_bytes(id, name) - (added ? 0 : rewrite_bytes(id, file->second));
    file->second = name;
    write_locked(track_line(it->second.number, id, name, stamp), owed, std::max<off_t>(need, 0));
    room_.count_rewrite(need);
}

void TriggerJournal::untrack(const WatchKey& key, const FileIdentity& id) {
    std::lock_guard guard(lock_);
    auto it = tables_.find(key);
    if (it == tables_.end()) return;
    const auto file = it->second.t.files.find(id);
    if (file == it->second.t.files.end()) return;
    room_.count_rewrite(-rewrite_bytes(id, file->second));
    it->second.t.files.erase(file);
    it->second.t.stamps.erase(id);
    write_locked(untrack_line(it->second.number, id), false);
}

std::uint64_t TriggerJournal::confirmed(std::uint64_t seq, const FileIdentity* file_id, bool* held) {
    if (held) *held = false;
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
    const std::uint64_t queued = add(std::move(renewed), held);
    if (held && *held) return 0;  // not written: the new file's entry stays, and the caller tries again
    done(seq);
    return queued;
}
std::uint64_t TriggerJournal::renamed(std::uint64_t seq, const std::string& name, const std::string& path) {
    JournalEvent moved;
    {
        std::lock_guard guard(lock_);
        const auto it = seq == 0 ? live_.end() : live_.find(seq);
        if (it == live_.end() || it->second.started) return seq;
        moved = it->second;
    }
    moved.name = name;
    moved.path = path;
    // Written before the old entry is done: a kill between the two loses neither. One the file cannot take now (a
    // full disk) keeps its old entry, which a start finds again by the file's identity.
    bool held = false;
    const std::uint64_t now = add(std::move(moved), &held);
    if (now == 0) return seq;
    done(seq);
    return now;
}
void TriggerJournal::started(std::uint64_t seq) { change(seq, 'S'); }
void TriggerJournal::done(std::uint64_t seq) { change(seq, 'D'); }

void TriggerJournal::sync() {
    std::lock_guard guard(lock_);
    if (!state_) return;
    if (behind_ && engine::monotonic_ms() >= retry_at_) compact_locked();
    // Events of files are kept again once a turn of their monitor, which tries again every one that waits, had none
    // wait: said once, as their wait was, however often the room comes and goes meanwhile.
    if (holding_ && !held_turn_) {
        holding_ = false;
        if (!behind_) resume_locked();
    }
    held_turn_ = false;
    if (fd_ < 0) return;
    if (dirty_ && ::fdatasync(fd_) != 0) fail_locked(secure_error_text("Cannot flush " + path_, errno));
    dirty_ = false;
    if (!behind_) room_.top_up();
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
