#include "schedsource/known_files.h"

#include <utility>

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

void KnownFiles::survey(int root_fd, std::int64_t watch_ns,
                        const std::function<bool(const std::string&, std::int64_t)>& take, bool by_birth) {
    tree_files(root_fd, [&](const std::string& name, const FileIdentity& id, std::int64_t change_ns) {
        Seen seen = id.born_ns != 0 && id.born_ns >= watch_ns ? Seen::Born : Seen::There;
        if (take(name, by_birth && id.born_ns != 0 ? id.born_ns : change_ns)) seen = Seen::Taken;
        names_[name] = {id, seen};
    });
}

bool KnownFiles::take(const std::string& name, const FileIdentity& id) {
    Entry& e = names_[name];
    if (e.seen == Seen::Taken && e.id == id) return false;
    e = {id, Seen::Taken};
    return true;
}

void KnownFiles::file_removed(const std::string& name) { names_.erase(name); }

void KnownFiles::file_renamed(const std::string& from, const std::string& to) {
    auto it = names_.find(from);
    if (it == names_.end()) {
        names_.erase(to);  // what it replaced is gone; the file itself was never known
        return;
    }
    const Entry e = it->second;
    names_.erase(it);
    names_[to] = e;
}

void KnownFiles::folder_renamed(const std::string& from, const std::string& to) {
    auto [first, last] = below(names_, from);
    std::map<std::string, Entry> moved;
    for (auto it = first; it != last; ++it) moved.emplace(to + it->first.substr(from.size()), it->second);
    names_.erase(first, last);
    folder_removed(to);  // a folder it replaced (an empty one)
    names_.merge(moved);
}

void KnownFiles::folder_removed(const std::string& name) {
    auto [first, last] = below(names_, name);
    names_.erase(first, last);
}

int KnownFiles::rescan(int root_fd, const std::function<void(const std::string&)>& added) {
    // A file born since the watch began that no event reported is not known: its event may be the one lost.
    std::map<FileIdentity, Seen> known;
    for (const auto& [name, e] : names_)
        if (e.seen != Seen::Born) known.emplace(e.id, e.seen);
    std::map<std::string, Entry> now;
    int found = 0;
    tree_files(root_fd, [&](const std::string& name, const FileIdentity& id, std::int64_t) {
        auto it = known.find(id);
        if (it != known.end()) {
            now[name] = {id, it->second};
            return;
        }
        now[name] = {id, Seen::Taken};
        ++found;
        added(name);
    });
    names_ = std::move(now);
    return found;
}

}  // namespace sched
