#include "schedsource/run_groups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "platform/replace_file.h"
#include "platform/secure_folder.h"
#include "platform/unique_fd.h"

namespace sched {

const char* const RUN_GROUPS_NAME = "tarvosched.groups";

namespace {

constexpr const char* HEADER = "RUNGROUPS 1";
constexpr mode_t GROUPS_MODE = 0600;
// No list of the runs of one service is longer (a line for each of at most 62 runs).
constexpr std::size_t GROUPS_MAX_BYTES = 65536;

void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

bool same(const ProcessStamp& a, const ProcessStamp& b) {
    return a.pid == b.pid && a.start == b.start && a.boot == b.boot;
}

// The groups of the file's text; false when it is not a list of groups. A line that is not whole is left out.
bool parse(const std::string& text, std::vector<ProcessStamp>& groups) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != HEADER) return false;
    while (std::getline(in, line)) {
        if (in.eof()) break;  // no line end: cut short
        std::istringstream fields(line);
        long long pid = 0;
        ProcessStamp g;
        std::string rest;
        if (fields >> pid >> g.start >> g.boot && !(fields >> rest) && pid > 1 && pid <= INT32_MAX) {
            g.pid = static_cast<pid_t>(pid);
            groups.push_back(g);
        }
    }
    return true;
}

}  // namespace

int RunGroups::open(const taskstore::StoreContext& store, std::vector<ProcessStamp>& left, std::string* error) {
    std::lock_guard guard(lock_);
    left.clear();
    live_.clear();
    path_ = store.data_folder + RUN_GROUPS_NAME;
    if (folder_fd_ < 0) folder_fd_ = ::fcntl(store.folder_fd, F_DUPFD_CLOEXEC, 3);
    if (folder_fd_ < 0) {
        set_error(error, secure_error_text("Cannot use the folder of " + path_, errno));
        return 1;
    }
    UniqueFd fd(::openat(folder_fd_, RUN_GROUPS_NAME, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0 && errno == ENOENT) return 0;
    std::string why;
    if (fd.get() < 0)
        why = errno == ELOOP ? path_ + " is a symbolic link" : secure_error_text("Cannot open " + path_, errno);
    else
        why = secure_own_file_problem(fd.get(), path_);
    std::string text;
    if (why.empty()) {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) why = secure_error_text("Cannot read " + path_, errno);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
            if (text.size() > GROUPS_MAX_BYTES) {
                why = path_ + " is too long for a list of process groups";
                break;
            }
        }
    }
    if (why.empty() && !parse(text, left)) why = path_ + " is not a list of process groups";
    if (why.empty()) return 0;
    left.clear();
    // Nothing of it is believed; the list of this service takes its place.
    if (::unlinkat(folder_fd_, RUN_GROUPS_NAME, 0) == 0) why += ": it is removed";
    set_error(error, why);
    return 1;
}

void RunGroups::close() {
    std::lock_guard guard(lock_);
    if (folder_fd_ >= 0) ::close(folder_fd_);
    folder_fd_ = -1;
    live_.clear();
}

int RunGroups::start_with(const std::vector<ProcessStamp>& groups, std::string* error) {
    std::lock_guard guard(lock_);
    live_ = groups;
    return write_locked(error);
}

int RunGroups::add(const ProcessStamp& group, std::string* error) {
    std::lock_guard guard(lock_);
    live_.push_back(group);
    return write_locked(error);
}

int RunGroups::remove(const ProcessStamp& group, std::string* error) {
    std::lock_guard guard(lock_);
    const auto gone = std::remove_if(live_.begin(), live_.end(), [&](const ProcessStamp& g) { return same(g, group); });
    if (gone == live_.end()) return 0;
    live_.erase(gone, live_.end());
    return write_locked(error);
}

int RunGroups::write_locked(std::string* error) {
    if (folder_fd_ < 0) return 0;
    if (live_.empty()) {
        if (::unlinkat(folder_fd_, RUN_GROUPS_NAME, 0) == 0 || errno == ENOENT) return 0;
        set_error(error, secure_error_text("Cannot remove " + path_, errno));
        return 1;
    }
    std::string text = std::string(HEADER) + "\n";
    for (const ProcessStamp& g : live_)
        text += std::to_string(g.pid) + " " + std::to_string(g.start) + " " + g.boot + "\n";
    ReplacementFile out;
    if (out.open_in(folder_fd_, RUN_GROUPS_NAME, GROUPS_MODE, error) != 0) return 1;
    if (out.write_all(text.data(), text.size(), error) != 0) return 1;
    return out.commit(false, error);
}

}  // namespace sched
