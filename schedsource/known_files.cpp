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

// An identity that no other file has had or will have: with a birth time, the inode number is not enough.
bool lasting(const FileIdentity& id) { return id.born_ns != 0; }

}  // namespace

void KnownFiles::put(const std::string& name, const Entry& e) {
    auto it = names_.find(name);
    if (it != names_.end()) drop(it);
    names_.emplace(name, e);
    if (lasting(e.id)) by_id_[e.id] = name;
}

KnownFiles::Names::iterator KnownFiles::drop(Names::iterator it) {
    if (auto id = by_id_.find(it->second.id); id != by_id_.end() && id->second == it->first) by_id_.erase(id);
    return names_.erase(it);
}

void KnownFiles::drop_below(const std::string& folder) {
    auto [first, last] = below(names_, folder);
    while (first != last) first = drop(first);
}

void KnownFiles::survey(int root_fd, std::int64_t watch_ns, const SurveyFn& take, bool by_birth) {
    tree_files(root_fd, [&](const std::string& name, const FileIdentity& id, std::int64_t change_ns) {
        Seen seen = id.born_ns != 0 && id.born_ns >= watch_ns ? Seen::Born : Seen::There;
        if (take(name, id, by_birth && id.born_ns != 0 ? id.born_ns : change_ns)) seen = Seen::Taken;
        put(name, {id, seen});
    });
}

bool KnownFiles::take(const std::string& name, const FileIdentity& id) {
    if (auto it = names_.find(name); it != names_.end() && it->second.seen == Seen::Taken && it->second.id == id)
        return false;
    if (lasting(id)) {
        // Known under another name: the first half of its rename was lost, or went by unseen.
        if (auto other = by_id_.find(id); other != by_id_.end() && other->second != name) {
            const auto it = names_.find(other->second);
            const Seen seen = it->second.seen;
            drop(it);
            put(name, {id, seen == Seen::Born ? Seen::Taken : seen});
            return seen == Seen::Born;  // its own event may have been the one lost
        }
        if (auto lost = unfound_.find(id); lost != unfound_.end()) {
            put(name, {id, lost->second});
            unfound_.erase(lost);
            return false;
        }
    }
    put(name, {id, Seen::Taken});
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
    drop(it);
    put(to, e);
}

void KnownFiles::folder_renamed(const std::string& from, const std::string& to) {
    auto [first, last] = below(names_, from);
    if (first == last) return;
    std::vector<std::pair<std::string, Entry>> moved;
    for (auto it = first; it != last; ++it) moved.emplace_back(to + it->first.substr(from.size()), it->second);
    drop_below(from);
    drop_below(to);  // a folder it replaced (an empty one)
    for (const auto& [name, e] : moved) put(name, e);
}

void KnownFiles::folder_removed(const std::string& name) { drop_below(name); }

int KnownFiles::rescan(int root_fd, const std::function<void(const std::string&, const FileIdentity&)>& added) {
    // A file born since the watch began that no event reported is not known: its event may be the one lost.
    std::map<FileIdentity, Seen> listed;  // the files known by a name
    for (const auto& [name, e] : names_)
        if (e.seen != Seen::Born) listed[e.id] = e.seen;
    // Also those the scan before did not find; this scan is their last.
    std::map<FileIdentity, Seen> known = std::move(unfound_);
    known.insert(listed.begin(), listed.end());
    names_.clear();
    by_id_.clear();
    unfound_.clear();
    int found = 0;
    std::set<FileIdentity> seen_now;
    tree_files(root_fd, [&](const std::string& name, const FileIdentity& id, std::int64_t) {
        auto it = known.find(id);
        if (it != known.end()) {
            put(name, {id, it->second});
            seen_now.insert(id);
            return;
        }
        put(name, {id, Seen::Taken});
        ++found;
        added(name, id);
    });
    // Known files the scan did not find: gone, or renamed past it while it read the folders.
    for (const auto& [id, seen] : listed)
        if (lasting(id) && !seen_now.count(id)) unfound_.emplace(id, seen);
    return found;
}

}  // namespace sched
