#include "schedsource/trigger_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/replace_file.h"
#include "platform/secure_folder.h"
#include "taskstore/task_records.h"

namespace sched {

const char* const TRIGGER_JOURNAL_NAME = "tarvosched.events";

namespace {

constexpr const char* HEADER = "TRIGEVENTS 1";
constexpr mode_t JOURNAL_MODE = 0600;
// The file is rewritten when it holds more dead records than this, and this many times the live events.
constexpr std::uint64_t COMPACT_MIN_RECORDS = 1024;
constexpr std::uint64_t COMPACT_RATIO = 4;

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

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool unescaped(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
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

bool parse_seq(const std::string& text, std::uint64_t& seq) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19) return false;
    seq = std::strtoull(text.c_str(), nullptr, 10);
    return seq != 0;
}

JournalEvent event_of(const std::string& task, const std::string& folder, int type, const std::string& name,
                      const std::string& path) {
    JournalEvent e;
    e.type = type;
    e.task = task;
    e.folder = folder;
    e.name = name;
    e.path = path;
    return e;
}

std::string entry_line(const JournalEvent& e) {
    return "E\t" + std::to_string(e.seq) + "\t" + (e.pending ? "P" : "Q") + "\t" + std::to_string(e.type) + "\t" +
           escaped(e.task) + "\t" + escaped(e.folder) + "\t" + escaped(e.name) + "\t" + escaped(e.path) + "\n";
}

// Applies a change record ('C' complete, 'S' started, 'D' done) to the live event: false when there is no such
// event or change.
bool apply_change(std::map<std::uint64_t, JournalEvent>& live, std::uint64_t seq, char kind) {
    auto it = live.find(seq);
    if (it == live.end()) return false;
    if (kind == 'C')
        it->second.pending = false;
    else if (kind == 'S')
        it->second.started = true;
    else if (kind == 'D')
        live.erase(it);
    else
        return false;
    return true;
}

// Applies one record to the events alive.
void apply(const std::string& line, std::map<std::uint64_t, JournalEvent>& live, std::uint64_t& highest) {
    const std::vector<std::string> f = fields_of(line);
    std::uint64_t seq = 0;
    if (f.size() < 2 || !parse_seq(f[1], seq)) return;
    highest = std::max(highest, seq);
    if (f[0] == "E" && f.size() == 8 && (f[2] == "P" || f[2] == "Q")) {
        JournalEvent e;
        e.seq = seq;
        e.pending = f[2] == "P";
        e.type = std::atoi(f[3].c_str());
        if (!unescaped(f[4], e.task) || !unescaped(f[5], e.folder) || !unescaped(f[6], e.name) ||
            !unescaped(f[7], e.path))
            return;
        live[seq] = std::move(e);
        return;
    }
    if (f.size() == 2 && f[0].size() == 1) apply_change(live, seq, f[0][0]);
}

// Reads the file's records: 0 (a missing file reads as none), or 1 with *error.
int read_journal(int folder_fd, const std::string& path, std::map<std::uint64_t, JournalEvent>& live,
                 std::uint64_t& highest, std::string* error) {
    std::string open_error;
    const int fd = secure_object_open(folder_fd, TRIGGER_JOURNAL_NAME, O_RDONLY, S_IFREG, &open_error);
    if (fd < 0) {
        if (errno == ENOENT) return 0;
        if (error) *error = open_error;
        return 1;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            if (error) *error = secure_error_text("Cannot read " + path, err);
            return 1;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::size_t start = 0;
    bool first = true;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        if (first) {
            first = false;
            if (line != HEADER) {
                if (error) *error = path + " is not a list of folder events";
                return 1;
            }
            continue;
        }
        apply(line, live, highest);
    }
    return 0;  // what follows the last line end was cut short
}

}  // namespace

int TriggerJournal::open(const taskstore::StoreContext& store, std::vector<JournalEvent>& left, std::string* error) {
    std::lock_guard guard(lock_);
    left.clear();
    path_ = store.data_folder + TRIGGER_JOURNAL_NAME;
    std::uint64_t highest = 0;
    live_.clear();
    if (read_journal(store.folder_fd, path_, live_, highest, error) != 0) {
        live_.clear();
        return 1;
    }
    next_seq_ = highest + 1;
    for (const auto& [seq, e] : live_) left.push_back(e);
    folder_fd_ = ::fcntl(store.folder_fd, F_DUPFD_CLOEXEC, 3);
    if (folder_fd_ < 0) {
        if (error) *error = secure_error_text("Cannot use the folder of " + path_, errno);
        return 1;
    }
    compact_locked();
    if (fd_ < 0) {
        if (error) *error = error_;
        error_.clear();
        ::close(folder_fd_);
        folder_fd_ = -1;
        return 1;
    }
    return 0;
}

void TriggerJournal::close() {
    std::lock_guard guard(lock_);
    if (fd_ >= 0) ::close(fd_);
    if (folder_fd_ >= 0) ::close(folder_fd_);
    fd_ = folder_fd_ = -1;
    live_.clear();
}

void TriggerJournal::compact_locked() {
    std::string text = std::string(HEADER) + "\n";
    for (const auto& [seq, e] : live_) {
        text += entry_line(e);
        if (e.started) text += "S\t" + std::to_string(seq) + "\n";
    }
    ReplacementFile out;
    std::string why;
    if (out.open_in(folder_fd_, TRIGGER_JOURNAL_NAME, JOURNAL_MODE, &why) != 0 ||
        out.write_all(text.data(), text.size(), &why) != 0 || out.commit(true, &why) != 0) {
        if (error_.empty()) error_ = why;
        return;  // the file as it was goes on taking records
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::openat(folder_fd_, TRIGGER_JOURNAL_NAME, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0 && error_.empty()) error_ = secure_error_text("Cannot open " + path_, errno);
    records_ = live_.size();
    dirty_ = false;
}

void TriggerJournal::write_locked(const std::string& line) {
    if (fd_ < 0) return;
    // A record is one write: a kill of the service never leaves half of one.
    std::size_t off = 0;
    while (off < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + off, line.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (error_.empty()) error_ = secure_error_text("Cannot write " + path_, errno);
            return;
        }
        off += static_cast<std::size_t>(n);
    }
    ++records_;
    dirty_ = true;
}

std::uint64_t TriggerJournal::add(JournalEvent e) {
    std::lock_guard guard(lock_);
    if (fd_ < 0) return 0;
    e.seq = next_seq_++;
    write_locked(entry_line(e));
    live_[e.seq] = e;
    return e.seq;
}

std::uint64_t TriggerJournal::add_pending(const std::string& task, const std::string& folder, const std::string& name,
                                          const std::string& path) {
    // Its type is that of the event it becomes once complete.
    JournalEvent e = event_of(task, folder, taskstore::TRIG_ADD, name, path);
    e.pending = true;
    return add(std::move(e));
}

std::uint64_t TriggerJournal::add_queued(const std::string& task, const std::string& folder, int type,
                                         const std::string& name, const std::string& path) {
    return add(event_of(task, folder, type, name, path));
}

void TriggerJournal::change(std::uint64_t seq, char kind) {
    std::lock_guard guard(lock_);
    if (seq == 0 || !apply_change(live_, seq, kind)) return;
    write_locked(std::string(1, kind) + "\t" + std::to_string(seq) + "\n");
    if (kind == 'D' && records_ > COMPACT_MIN_RECORDS && records_ > COMPACT_RATIO * live_.size()) compact_locked();
}

void TriggerJournal::confirmed(std::uint64_t seq) { change(seq, 'C'); }
void TriggerJournal::started(std::uint64_t seq) { change(seq, 'S'); }
void TriggerJournal::done(std::uint64_t seq) { change(seq, 'D'); }

void TriggerJournal::sync() {
    std::lock_guard guard(lock_);
    if (fd_ < 0 || !dirty_) return;
    if (::fdatasync(fd_) != 0 && error_.empty()) error_ = secure_error_text("Cannot flush " + path_, errno);
    dirty_ = false;
}

std::string TriggerJournal::take_error() {
    std::lock_guard guard(lock_);
    if (error_.empty()) {
        error_reported_ = false;
        return {};
    }
    std::string e;
    e.swap(error_);
    if (error_reported_) return {};
    error_reported_ = true;
    return e;
}

}  // namespace sched
