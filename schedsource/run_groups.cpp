#include "schedsource/run_groups.h"

#include <algorithm>
#include <utility>
#include <sstream>

#include "platform/error_text.h"

namespace sched {

const char* const RUN_GROUPS_NAME = "tarvosched.groups";
const char* const RUN_GROUPS_HEADER = "RUNGROUPS 1";

namespace {

// No list of the runs of one service is longer (a line for each of at most 62 runs).
constexpr std::size_t GROUPS_MAX_BYTES = 65536;

bool same(const ProcessStamp& a, const ProcessStamp& b) {
    return a.pid == b.pid && a.start == b.start && a.boot == b.boot;
}

// The groups of the file's text; false when it is not a list of groups. A line that is not whole is left out.
bool parse(const std::string& text, std::vector<ProcessStamp>& groups) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != RUN_GROUPS_HEADER) return false;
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

int RunGroups::open(const StateFolder& state, std::vector<ProcessStamp>& left, std::string* error) {
    std::lock_guard guard(lock_);
    left.clear();
    live_.clear();
    state_ = &state;
    std::string text, why;
    if (const StateRead got = state.read_own(RUN_GROUPS_NAME, RUN_GROUPS_HEADER, GROUPS_MAX_BYTES, text, &why);
        got != StateRead::Read) {
        set_error(error, why);
        if (got == StateRead::SetAside) return 1;
        state_ = nullptr;  // the file is kept: nothing is written over it
        return 2;
    }
    if (text.empty() || parse(text, left)) return 0;
    left.clear();
    // Nothing of it is believed; the list of this service takes its place.
    set_error(error, state.path(RUN_GROUPS_NAME) + " is not a list of process groups");
    return 1;
}

void RunGroups::close() {
    std::lock_guard guard(lock_);
    state_ = nullptr;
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
    if (!state_) return 0;
    int r;
    if (live_.empty()) {
        r = state_->remove(RUN_GROUPS_NAME, error);
    } else {
        std::string text = std::string(RUN_GROUPS_HEADER) + "\n";
        for (const ProcessStamp& g : live_)
            text += std::to_string(g.pid) + " " + std::to_string(g.start) + " " + g.boot + "\n";
        r = state_->replace(RUN_GROUPS_NAME, text, false, error);
    }
    // A failure that goes on (a full disk) is said once, not at every run: it ends when the list is written again
    // (removing the file when no run goes on needs no room, and says nothing of the disk).
    if (r == 0) {
        if (!live_.empty()) failing_ = false;
        return 0;
    }
    return std::exchange(failing_, true) ? 2 : 1;
}

}  // namespace sched
