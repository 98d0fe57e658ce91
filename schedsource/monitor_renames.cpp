#include "schedsource/monitor_renames.h"

#include <vector>

#include "platform/tree_files.h"
#include "schedsource/pending_files.h"

namespace sched {

void MonitorRenames::file_renamed(const std::string& from, const std::string& to) {
    s_.known.file_renamed(from, to);
    follow(from, to, false);
}

void MonitorRenames::folder_renamed(const std::string& from, const std::string& to) {
    s_.known.folder_renamed(from, to);
    follow(from, to, true);
}

void MonitorRenames::file_removed(const std::string& name) {
    s_.known.file_removed(name);
    departed(name, false);
}

void MonitorRenames::folder_removed(const std::string& name) {
    s_.known.folder_removed(name);
    departed(name, true);
}

void MonitorRenames::follow_identities() {
    s_.m.live.each([&](WatchedFile& f) {
        if (!f.id_known() || !f.id().lasting()) return;
        const std::string name = s_.known.name_of(f.id());
        if (!name.empty() && name != f.name()) rename_file(f, name);
    });
}

// The files that a rename inside the tree moved (the file `from`, or every file below the folder `from`): a pending
// file whose name the rename took was replaced.
void MonitorRenames::follow(const std::string& from, const std::string& to, bool folder) {
    const std::string below = from + "/";
    auto renamed = [&](const std::string& name) -> std::string {
        if (!folder) return name == from ? to : std::string();
        return name.compare(0, below.size(), below) == 0 ? to + name.substr(from.size()) : std::string();
    };
    follow_pending(renamed, folder ? std::string() : to);
    s_.m.live.each([&](WatchedFile& f) {
        const std::string name = renamed(f.name());
        if (!name.empty()) rename_file(f, name);
    });
}

// The pending part of follow: `renamed` gives a name's new name, or empty when it did not move; `replaced`, the name
// the rename of a file took. A file not yet complete settles anew under its new name; one whose file was never found
// (unseen) is renamed here, the others with their records.
template <typename Renamed>
void MonitorRenames::follow_pending(const Renamed& renamed, const std::string& replaced) {
    bool found_there = false;
    if (!replaced.empty()) {
        std::vector<PendingFile*> taken;
        s_.pending.each_named(replaced, [&](PendingFile* p) {
            if (!p->confirmed) taken.push_back(p);
        });
        for (PendingFile* p : taken) {
            // Found under the new name (by a scan) before the rename was read: the file the rename moved.
            FileIdentity there;
            found_there = found_there ||
                          (p->file->id_known() && tree_name_kind_at(s_.root(), replaced, &there) == NameKind::File &&
                           p->file->id() == there);
            trig_pending_forget(*p, ctx_.events);
            s_.pending.erase(p);
        }
    }
    for (PendingFile* p = s_.pending.first; p; p = p->next) {
        if (p->confirmed) continue;
        const std::string name = renamed(p->name());
        if (name.empty()) continue;
        if (found_there) p->unseen = false;  // the scan that found it there took it
        p->settled_at = 0;                   // it settles anew under its new name
        if (!p->file->id_known()) rename_file(*p->file, name);
    }
}

// Files left the tree (the file `name`, or every file below the folder `name`).
void MonitorRenames::departed(const std::string& name, bool folder) {
    const std::string below = name + "/";
    const int ended = intake_.end_unstarted(
        [&](const std::string& n) { return folder ? n.compare(0, below.size(), below) == 0 : n == name; });
    if (ended > 0)
        note(slog_format("%d monitored events for task %s end unrun: their files left %s before they ran", ended,
                         s_.m.def.name.c_str(), s_.path_of(name).c_str()));
}

// Renames the record of a file whose event is pending, waits or runs. The journal names an event not yet started
// anew before its old entry is done, so that a kill in between keeps it; when it cannot take the new entry (a full
// disk), the old one stays, and a start after a kill finds the file by its identity. A run that starts meanwhile
// waits for the new number (WatchedFile::renumber): its start and its end are written for the entry that stands.
void MonitorRenames::rename_file(WatchedFile& f, const std::string& name) {
    f.rename(name);
    // The next monitor's catch-up skips it.
    if (s_.draining && f.state() == FileState::Waiting) intake_.mark_done(name);
    const std::string path = f.path();
    f.renumber([&](std::uint64_t seq) { return ctx_.events.renamed(seq, name, path); });
}

}  // namespace sched
