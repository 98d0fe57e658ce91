#include "schedsource/monitor_scans.h"

#include <map>
#include <set>
#include <utility>

namespace sched {

int MonitorScans::survey(std::int64_t watch_ns) {
    FolderMonitor& m = s_.m;
    int found = 0;
    std::map<std::string, const PendingFile*> pending;
    for (const PendingFile* p = s_.pending.first; p; p = p->next) pending.emplace(p->name(), p);
    // The files whose events wait or run (queued again at the start, or kept across a reload), under any name. At a
    // reload only those with a birth time, which follow_identities names where they are: without one, a file renamed
    // while no monitor watched is taken as added, as the time of its change says (its event, under the old name, no
    // longer leads to it).
    std::set<FileIdentity> waited;
    m.live.each([&](const WatchedFile& f) {
        if (f.id_known() && (m.table || f.id().lasting())) waited.insert(f.id());
    });
    const auto take = [&](const std::string& name, const FileIdentity& id, std::int64_t time_ns, FileStamp& stamp) {
        // Pending, handled by the monitor before this one, or named by an event of the service before this one
        // (under this name, or another before a rename).
        if (auto p = pending.find(name); p != pending.end()) return p->second->unwritten ? 2 : 1;
        if (waited.count(id)) return 1;
        if (m.table && m.table->count(id) != 0) {
            // Changed while no service watched: it keeps the stamp of the table until its event is written.
            if (auto kept = m.table_stamps.find(id); kept != m.table_stamps.end() && kept->second != stamp) {
                changed_.push_back(name);
                stamp = kept->second;
            }
            return 0;
        }
        if (!m.table && (m.catch_up_ns <= 0 || time_ns < m.catch_up_ns)) return 0;
        // Its writer closed it before the watch began (the lease test still applies).
        ++found;
        return intake_.add_found(name, id) ? 1 : 2;
    };
    if (const int short_err = s_.known.survey(s_.root(), watch_ns, take); short_err != 0) return short_err;
    if (m.table && found > 0)
        warn(
            slog_format("Folder monitoring of %s found %d new files for task %s that the service before this one had "
                        "not taken in: they are taken as added",
                        s_.folder.c_str(), found, m.def.name.c_str()));
    return 0;
}

void MonitorScans::queue_changed() {
    std::vector<std::string> changed = std::move(changed_);
    changed_.clear();
    if (changed.empty() || !s_.wants(taskstore::TRIG_MODIFY)) return;
    for (const std::string& name : changed) intake_.queue(taskstore::TRIG_MODIFY, name);
    warn(
        slog_format("Folder monitoring of %s found %zu files changed for task %s while no service watched them: they "
                    "are taken as modified",
                    s_.folder.c_str(), changed.size(), s_.m.def.name.c_str()));
}

void MonitorScans::find_new(bool lost) {
    const int found = s_.known.rescan(
        s_.root(), [&](const std::string& name, const FileIdentity& id) { intake_.file_found(name, id); });
    renames_.follow_identities();  // files whose renames the kernel dropped
    if (lost)
        warn(
            slog_format("Folder monitoring of %s lost changes (too many at once); a scan of the folder found %d new "
                        "files for task %s",
                        s_.folder.c_str(), found, s_.m.def.name.c_str()));
    else if (found > 0)
        warn(
            slog_format("Folder monitoring of %s: a scan of the folder found %d new files for task %s that it could "
                        "not see (in folders not watched, or looked at when it was short of descriptors or memory)",
                        s_.folder.c_str(), found, s_.m.def.name.c_str()));
}

}  // namespace sched
