#include "schedsource/known_files.h"

#include <set>
#include <utility>
#include <vector>

namespace sched {

namespace {

// The first name at or after `folder` + "/" and the end of the names below it.
template <typename Map>
std::pair<typename Map::iterator, typename Map::iterator> below(Map& names, const std::string& folder) {
    const std::string first = folder + "/";
    const std::string last = folder + char('/' + 1);
    return {names.lower_bound(first), names.lower_bound(last)};
}

}  // namespace

void KnownFiles::put(const std::string& name, const Entry& e) {
    auto it = names_.find(name);
    if (it != names_.end()) drop(it, it->second.id != e.id);  // another file under the name was replaced
    names_.emplace(name, e);
    if (e.id.lasting()) by_id_[e.id] = name;
    if (kept(e) && keep_.keep) keep_.keep(e.id, name, false, e.stamp);
}

KnownFiles::Names::iterator KnownFiles::drop(Names::iterator it, bool gone) {
    if (auto id = by_id_.find(it->second.id); id != by_id_.end() && id->second == it->first) by_id_.erase(id);
    if (gone && keep_.forget) keep_.forget(it->second.id);
    return names_.erase(it);
}

void KnownFiles::drop_below(const std::string& folder, bool gone) {
    auto [first, last] = below(names_, folder);
    while (first != last) first = drop(first, gone);
}

void KnownFiles::release(const std::string& name, bool owed) {
    auto it = names_.find(name);
    if (it == names_.end() || !it->second.held) return;
    it->second.held = false;
    if (kept(it->second) && keep_.keep) keep_.keep(it->second.id, name, owed, it->second.stamp);
}

void KnownFiles::restamp(const std::string& name, const FileStamp& stamp) {
    auto it = names_.find(name);
    if (it == names_.end() || it->second.stamp == stamp) return;
    it->second.stamp = stamp;
    if (kept(it->second) && keep_.keep) keep_.keep(it->second.id, name, false, stamp);
}

std::set<FileIdentity> KnownFiles::identities() const {
    std::set<FileIdentity> ids;
    for (const auto& [name, e] : names_) ids.insert(e.id);
    for (const auto& [id, e] : unfound_) ids.insert(id);
    return ids;
}

std::string KnownFiles::name_of(const FileIdentity& id) const {
    const auto it = id.lasting() ? by_id_.find(id) : by_id_.end();
    return it == by_id_.end() ? std::string() : it->second;
}

bool KnownFiles::id_of(const std::string& name, FileIdentity* id) const {
    const auto it = names_.find(name);
    if (it == names_.end()) return false;
    *id = it->second.id;
    return true;
}

int KnownFiles::survey(int root_fd, std::int64_t watch_ns, const SurveyFn& take, bool by_birth) {
    struct Found {
        std::string name;
        FileIdentity id;
        std::int64_t change_ns;
        FileStamp stamp;
    };
    std::vector<Found> found;
    int short_err = 0;
    tree_files(
        root_fd,
        [&](const std::string& name, const FileIdentity& id, std::int64_t change_ns, const FileStamp& now) {
            found.push_back({name, id, change_ns, now});
        },
        &short_err);
    // A folder passed over would leave its files unknown: taken as new at the next scan, and dropped from where
    // they are kept.
    if (short_err != 0) return short_err;
    for (Found& f : found) {
        Entry e{f.id, f.id.born_ns != 0 && f.id.born_ns >= watch_ns ? Seen::Born : Seen::There, false, {}};
        const int taken = take(f.name, f.id, by_birth && f.id.born_ns != 0 ? f.id.born_ns : f.change_ns, f.stamp);
        if (taken != 0) e = {f.id, Seen::Taken, taken == 2, {}};
        e.stamp = f.stamp;
        put(f.name, e);
    }
    return 0;
}

bool KnownFiles::take(const std::string& name, const FileIdentity& id) {
    if (auto it = names_.find(name); it != names_.end() && it->second.seen == Seen::Taken && it->second.id == id)
        return false;
    if (id.lasting()) {
        // Known under another name: the first half of its rename was lost, or went by unseen.
        if (auto other = by_id_.find(id); other != by_id_.end() && other->second != name) {
            const auto it = names_.find(other->second);
            const Entry was = it->second;
            drop(it, false);
            if (was.seen == Seen::Born) {
                put(name, {id, Seen::Taken, true, {}});
                return true;  // its own event may have been the one lost
            }
            put(name, was);
            return false;
        }
        if (auto lost = unfound_.find(id); lost != unfound_.end()) {
            const Entry was = lost->second;
            unfound_.erase(lost);
            put(name, was);
            return false;
        }
    }
    put(name, {id, Seen::Taken, true, {}});
    return true;
}

void KnownFiles::file_removed(const std::string& name) {
    if (auto it = names_.find(name); it != names_.end()) drop(it);
}

// A rename from a name not known leaves what is known under the new name: a scan after lost changes may have
// found the file there already, and the renames before it are reported after it. (Were it another file renamed
// over it, that one is not known and is new to a scan or a take.)
void KnownFiles::file_renamed(const std::string& from, const std::string& to) {
    auto it = names_.find(from);
    if (it == names_.end()) return;
    const Entry e = it->second;
    drop(it, false);
    put(to, e);
}

void KnownFiles::folder_renamed(const std::string& from, const std::string& to) {
    auto [first, last] = below(names_, from);
    if (first == last) return;
    std::vector<std::pair<std::string, Entry>> moved;
    for (auto it = first; it != last; ++it) moved.emplace_back(to + it->first.substr(from.size()), it->second);
    drop_below(from, false);
    drop_below(to);  // a folder it replaced (an empty one)
    for (const auto& [name, e] : moved) put(name, e);
}

void KnownFiles::folder_removed(const std::string& name) { drop_below(name); }

int KnownFiles::rescan(int root_fd, const std::function<void(const std::string&, const FileIdentity&)>& added) {
    // A file born since the watch began that no event reported is not known: its event may be the one lost.
    std::map<FileIdentity, Entry> listed;  // the files known by a name
    for (const auto& [name, e] : names_)
        if (e.seen != Seen::Born) listed[e.id] = e;
    // Also those the scan before did not find; this scan is their last.
    std::map<FileIdentity, Entry> known = std::move(unfound_);
    std::map<FileIdentity, Entry> last_chance = known;
    known.insert(listed.begin(), listed.end());
    names_.clear();
    by_id_.clear();
    unfound_.clear();
    int found = 0;
    std::set<FileIdentity> seen_now;
    tree_files(root_fd, [&](const std::string& name, const FileIdentity& id, std::int64_t, const FileStamp&) {
        auto it = known.find(id);
        if (it != known.end()) {
            put(name, it->second);
            seen_now.insert(id);
            return;
        }
        put(name, {id, Seen::Taken, true, {}});
        ++found;
        added(name, id);
    });
    // Known files the scan did not find: gone, or renamed past it while it read the folders (kept until the next
    // scan, where the file system keeps birth times).
    for (const auto& [id, e] : listed) {
        if (seen_now.count(id)) continue;
        if (id.lasting())
            unfound_.emplace(id, e);
        else if (keep_.forget)
            keep_.forget(id);
    }
    for (const auto& [id, e] : last_chance)
        if (!seen_now.count(id) && !unfound_.count(id) && keep_.forget) keep_.forget(id);
    return found;
}

}  // namespace sched
