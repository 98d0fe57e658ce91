/*
 * Holds the deadlines, flags and lock that carry a folder monitor over passing failures. A failed
 * start runs through start_failed, wait_to_start_again and a new try, until started gives up the
 * turn. Later failures and unwatched folders share one deadline, scan_at_, which scan_begins
 * clears and scan_ended may set anew. Events kept by keep_unhandled wait in a bounded form until
 * take_unhandled.
 */
#include "schedsource/monitor_retries.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "platform/monotonic_clock.h"
#include "platform/passing_error.h"

namespace sched {

bool MonitorRetries::start_failed(int err) {
    if (!start_said_)
        fail(slog_format("Could not start monitoring folder %s [%d] (%s): it is tried again every %lld seconds",
                         s_.folder.c_str(), err, passing_error_text(err).c_str(),
                         static_cast<long long>(ctx_.monitor_limits.retry_ms / 1000)));
    start_said_ = true;
    start_again_ = true;
    return false;
}

bool MonitorRetries::wait_to_start_again() {
    // Released before the wait so that another monitor can try meanwhile; locking the mutex below
    // while still holding it would deadlock.
    retry_turn_ = {};
    start_again_ = false;
    pollfd stop{ctx_.monitor_stop.fd(), POLLIN, 0};
    int r;
    do r = ::poll(&stop, 1, static_cast<int>(ctx_.monitor_limits.retry_ms));
    while (r < 0 && errno == EINTR);
    // Only a timeout (0) leads to another try; a poll error ends the wait like a stop.
    if (r != 0) return false;
    retry_turn_ = std::unique_lock(ctx_.monitor_retry);
    return true;
}

bool MonitorRetries::started() {
    retry_turn_ = {};
    return start_said_;
}

void MonitorRetries::short_of(int err) {
    short_now_ = true;
    const std::int64_t at = engine::monotonic_ms() + ctx_.monitor_limits.retry_ms;
    // The earlier deadline wins, so repeated failures cannot keep putting the scan off: with 5000
    // set, a new 9000 changes nothing.
    if (scan_at_ == 0 || scan_at_ > at) scan_at_ = at;
    if (short_said_) return;
    short_said_ = true;
    warn(
        slog_format("Folder monitoring of %s for task %s could not look at a change: %s. The folder is scanned again "
                    "in %lld seconds",
                    s_.folder.c_str(), s_.m.def.name.c_str(), passing_error_text(err).c_str(),
                    static_cast<long long>(ctx_.monitor_limits.retry_ms / 1000)));
}

void MonitorRetries::unwatched_scan(bool unwatched) {
    if (unwatched) unwatched_ = true;
    const std::int64_t at = engine::monotonic_ms() + ctx_.monitor_limits.unwatched_scan_ms;
    if (scan_at_ == 0 || scan_at_ > at) scan_at_ = at;
}

int MonitorRetries::time_to_scan() const {
    if (scan_at_ <= 0) return -1;
    // An overdue scan gives 0, as -1 means that none is asked for.
    return static_cast<int>(std::max<std::int64_t>(scan_at_ - engine::monotonic_ms(), 0));
}

bool MonitorRetries::scan_due() const { return scan_at_ > 0 && engine::monotonic_ms() >= scan_at_; }

void MonitorRetries::scan_begins() {
    // Cleared before the walk, so a deadline set by a look failing during it survives scan_ended.
    scan_at_ = 0;
    short_now_ = false;
    unwatched_ = false;  // the rewatch of the scan says again which folders are not watched
}

void MonitorRetries::scan_ended() {
    if (!short_now_) short_said_ = false;
    if (scan_at_ == 0 && (s_.tree.limited() || unwatched_))
        scan_at_ = engine::monotonic_ms() + ctx_.monitor_limits.unwatched_scan_ms;
}

void MonitorRetries::keep_unhandled(const std::vector<TreeEvent>& events) {
    const auto is_change = [](const TreeEvent& e) {
        return e.kind == TREE_FILE_ADDED || e.kind == TREE_FILE_REMOVED || e.kind == TREE_FILE_WRITTEN ||
               e.kind == TREE_FILE_RENAMED || e.kind == TREE_FOLDER_RENAMED || e.kind == TREE_FOLDER_REMOVED;
    };
    for (const TreeEvent& e : events) {
        // With a limit of 3 and three changes held, the fourth replaces them with one overflow and
        // is dropped itself, as are later changes until take_unhandled.
        if (is_change(e) && !unhandled_lost_ && unhandled_.size() >= ctx_.monitor_limits.unhandled) {
            std::erase_if(unhandled_, is_change);
            TreeEvent overflow;
            overflow.kind = TREE_OVERFLOW;
            unhandled_.push_back(overflow);
            unhandled_lost_ = true;
        }
        if (!(is_change(e) && unhandled_lost_)) unhandled_.push_back(e);
    }
}

void MonitorRetries::take_unhandled(std::vector<TreeEvent>& events) {
    if (!unhandled_.empty()) events.insert(events.begin(), unhandled_.begin(), unhandled_.end());
    unhandled_.clear();
    unhandled_lost_ = false;
}

}  // namespace sched
