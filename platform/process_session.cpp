#include "platform/process_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "platform/monotonic_clock.h"
#include "platform/unique_fd.h"

namespace {

// Processes sent SIGKILL are waited for this long each round; a round sends SIGKILL to those found
// again (and to those they started meanwhile), at most this many times.
constexpr std::int64_t KILL_WAIT_MS = 5000;
constexpr int KILL_ROUNDS = 4;


std::string read_small_file(const char* path) {
    UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return "";
    char buf[1024];
    ssize_t n;
    while ((n = read(fd.get(), buf, sizeof buf)) < 0 && errno == EINTR) {}
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

const std::string& boot_id() {
    static const std::string id = [] {
        std::string text = read_small_file("/proc/sys/kernel/random/boot_id");
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }();
    return id;
}

struct StatFields {
    char state = 0;
    pid_t session = 0;
    std::uint64_t start = 0;
};

// Reads /proc/PID/stat: false when there is no such process (or thread).
bool read_stat(pid_t pid, StatFields& out) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const std::string text = read_small_file(path);
    // The command name, in parentheses, may hold blanks and parentheses: the fields follow its last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    // Field 3 is the state, 6 the session, 22 the start time.
    const char* fields[23] = {};
    int field = 2;
    const char* p = text.c_str() + close + 1;
    while (field < 22) {
        while (*p == ' ') ++p;
        if (*p == '\0' || *p == '\n') return false;
        fields[++field] = p;
        while (*p != '\0' && *p != ' ') ++p;
    }
    out.state = *fields[3];
    out.session = static_cast<pid_t>(std::strtol(fields[6], nullptr, 10));
    out.start = std::strtoull(fields[22], nullptr, 10);
    return true;
}

struct Member {
    pid_t pid;
    std::uint64_t start;
    std::size_t session;  // the index of its leader
};

// The processes running of the sessions not yet known to be gone. A session whose leader's pid now
// names another process is gone (see the header).
std::vector<Member> find_members(const std::vector<ProcessStamp>& leaders, std::vector<bool>& gone) {
    std::map<pid_t, std::size_t> sessions;
    for (std::size_t i = 0; i < leaders.size(); ++i) {
        if (gone[i]) continue;
        StatFields leader;
        if (read_stat(leaders[i].pid, leader) && leader.start != leaders[i].start) {
            gone[i] = true;
            continue;
        }
        sessions[leaders[i].pid] = i;
    }
    std::vector<Member> members;
    if (sessions.empty()) return members;
    DIR* proc = opendir("/proc");
    if (!proc) return members;
    const pid_t self = getpid();
    while (const dirent* e = readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9' || std::strspn(e->d_name, "0123456789") != std::strlen(e->d_name))
            continue;
        const pid_t pid = static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10));
        StatFields f;
        if (pid == self || !read_stat(pid, f) || f.state == 'Z' || f.state == 'X') continue;
        const auto found = sessions.find(f.session);
        if (found == sessions.end() || f.start < leaders[found->second].start) continue;
        members.push_back({pid, f.start, found->second});
    }
    closedir(proc);
    return members;
}

// Sends the signal to the member when its pid still names it: true with a pidfd to wait on.
bool signal_member(const Member& m, int sig, UniqueFd& fd) {
    fd.reset(static_cast<int>(syscall(SYS_pidfd_open, m.pid, 0)));
    if (fd.get() < 0) return false;  // it has ended
    // Checked after the open: the pidfd holds the process it was opened on, whatever happens to the pid.
    StatFields f;
    if (!read_stat(m.pid, f) || f.start != m.start || syscall(SYS_pidfd_send_signal, fd.get(), sig, nullptr, 0) != 0) {
        fd.reset();
        return false;
    }
    // A stopped process takes SIGTERM only once it goes on.
    if (sig == SIGTERM) syscall(SYS_pidfd_send_signal, fd.get(), SIGCONT, nullptr, 0);
    return true;
}

// Waits until each process has ended (its pidfd is readable) or the deadline passes.
void wait_ended(const std::vector<UniqueFd>& fds, std::int64_t deadline) {
    std::vector<pollfd> waiting;
    for (const UniqueFd& fd : fds) waiting.push_back({fd.get(), POLLIN, 0});
    while (!waiting.empty()) {
        const std::int64_t left = deadline - engine::monotonic_ms();
        if (left <= 0) return;
        const int ready = poll(waiting.data(), waiting.size(), static_cast<int>(std::min<std::int64_t>(left, INT_MAX)));
        if (ready < 0 && errno != EINTR) return;
        std::erase_if(waiting, [](const pollfd& p) { return p.revents != 0; });
        for (pollfd& p : waiting) p.revents = 0;
    }
}

}  // namespace

int process_stamp(pid_t pid, ProcessStamp& stamp) {
    StatFields f;
    if (pid <= 0 || !read_stat(pid, f)) return ESRCH;
    stamp.pid = pid;
    stamp.start = f.start;
    stamp.boot = boot_id();
    return 0;
}

std::vector<SessionEnd> process_sessions_end(const std::vector<ProcessStamp>& leaders, std::int64_t grace_ms) {
    std::vector<SessionEnd> out(leaders.size());
    std::vector<bool> gone(leaders.size());
    for (std::size_t i = 0; i < leaders.size(); ++i)
        gone[i] = leaders[i].pid <= 1 || leaders[i].boot.empty() || leaders[i].boot != boot_id();
    std::set<std::pair<pid_t, std::uint64_t>> seen, killed;
    for (int round = 0;; ++round) {
        const std::vector<Member> members = find_members(leaders, gone);
        if (members.empty()) break;
        if (round > KILL_ROUNDS) {
            for (const Member& m : members) ++out[m.session].left;
            break;
        }
        const int sig = round == 0 ? SIGTERM : SIGKILL;
        std::vector<UniqueFd> signalled;
        for (const Member& m : members) {
            const std::pair<pid_t, std::uint64_t> id{m.pid, m.start};
            if (seen.insert(id).second) ++out[m.session].found;
            UniqueFd fd;
            if (!signal_member(m, sig, fd)) continue;
            if (sig == SIGKILL && killed.insert(id).second) ++out[m.session].killed;
            signalled.push_back(std::move(fd));
        }
        wait_ended(signalled, engine::monotonic_ms() + (round == 0 ? grace_ms : KILL_WAIT_MS));
    }
    return out;
}
