// What a folder monitor (folder_monitor.h) tries again when it failed for a passing reason (want of descriptors or
// memory): the start of its watch, every retry time, one monitor at a time (SchedContext::monitor_retry, as retries
// together split the few free descriptors), said once; a look at a change, by a scan of the tree a retry time later,
// said once until a scan finds everything; and the changes read while the watched folder could not be opened, kept
// for the next turn as the kernel keeps its queue. Also when the tree is scanned now and then because folders of it
// are not watched.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "schedsource/monitor_part.h"

namespace sched {

class MonitorRetries : MonitorPart {
public:
    explicit MonitorRetries(MonitorState& s) : MonitorPart(s) {}

    // The watch could not be placed for a passing reason (`err`): false, with the start to be tried again.
    bool start_failed(int err);
    // The start failed so: it is tried again after wait_to_start_again().
    bool start_again() const { return start_again_; }
    // Waits for the retry time, then for this monitor's turn: false when stopped meanwhile.
    bool wait_to_start_again();
    // The descriptors the watch needs are its own (or it ended): the next monitor may try. True when a failed start
    // was said.
    bool started();

    // A look failed for a passing reason: what it missed is found by a scan of the tree a little later.
    void short_of(int err);
    // Folders of the tree are not watched (`unwatched`: one could not be, else the watch limit): their files are
    // found by a scan now and then.
    void unwatched_scan(bool unwatched);
    // The time until the scan asked for (ms), -1 when none is.
    int time_to_scan() const;
    bool scan_due() const;
    // The scan begins: what it finds anew says again whether a look fails and which folders are not watched.
    void scan_begins();
    // ... and has ended: a scan of a tree whose folders are not all watched comes again.
    void scan_ended();

    // Keeps changes read while the watched folder cannot be opened, as the kernel keeps its queue: past the limit
    // the changes of files and folders are dropped for one scan of the folder (an overflow); the folder's end and
    // the folders not watched are kept.
    void keep_unhandled(const std::vector<TreeEvent>& events);
    // Puts the changes kept before `events`, which are handled now.
    void take_unhandled(std::vector<TreeEvent>& events);

private:
    bool start_again_ = false;                 // the watch could not be placed for a passing reason
    bool start_said_ = false;                  // ... and that was said
    std::unique_lock<std::mutex> retry_turn_;  // held while it tries again (SchedContext::monitor_retry)
    std::int64_t scan_at_ = 0;                 // when the tree is scanned again (monotonic ms; 0: not)
    bool short_now_ = false;                   // a look failed for a passing reason since the last scan began
    bool short_said_ = false;                  // ... and that was said, and no scan since found everything
    bool unwatched_ = false;                   // a folder of the tree could not be watched
    std::vector<TreeEvent> unhandled_;         // changes read while the folder could not be opened
    bool unhandled_lost_ = false;              // past the limit: they are dropped for a scan (TREE_OVERFLOW)
};

}  // namespace sched
