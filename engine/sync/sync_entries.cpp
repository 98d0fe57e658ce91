/*
 * Sorts listings, pairs the entries of two listings by name and turns the facts of two files into
 * a copy verdict. Nothing is kept between calls. The pairs point into the caller's listings, which
 * must therefore outlive the result. Pairing goes through hash maps and needs no sorted input, but
 * its output follows the order of the listings.
 */
#include "engine/sync/sync_entries.h"

#include <unordered_map>

#include "base/file_hash.h"
#include "base/paths.h"
#include "engine/client/transfer_utils.h"

namespace engine {

namespace {

constexpr std::int64_t TICKS_PER_SECOND = 10000000;

// Rounds down below zero too, where C++ division rounds toward zero: -1 tick gives q = 0 and
// remainder -1, so the result is -1.
std::int64_t whole_seconds(FileTime t) {
    std::int64_t q = t / TICKS_PER_SECOND;
    return t % TICKS_PER_SECOND < 0 ? q - 1 : q;
}

std::string folded(const std::string& name) {
    std::string out = name;
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

int hash_kind_of(int compare_mode) {
    return compare_mode == CMP_BY_CRC ? HASH_CRC32 : compare_mode == CMP_BY_MD5 ? HASH_MD5 : HASH_SHA1;
}

}  // namespace

int sync_entry_order(const FileEntry& a, const FileEntry& b) {
    if (a.type != b.type) return a.type == ENTRY_FOLDER ? 1 : 0;
    return a.name > b.name ? 1 : 0;  // std::string compares bytes as unsigned: the byte order
}

void list_sort_entries(FileEntryList& list) {
    list.merge_sort([](const FileEntry& a, const FileEntry& b) { return sync_entry_order(a, b); });
}

std::vector<SyncMatch> sync_match_entries(const FileEntryList& source, const FileEntryList& dest) {
    std::vector<SyncMatch> out;
    std::unordered_map<std::string, FileEntry*> dest_by_name;
    // emplace keeps the first of duplicate names; a later duplicate stays unmatched here and goes
    // on to the case-blind pass.
    for (FileEntry* d = dest.first; d; d = d->next) dest_by_name.emplace(d->name, d);
    std::unordered_map<const FileEntry*, bool> dest_matched;
    for (FileEntry* s = source.first; s; s = s->next) {
        auto it = dest_by_name.find(s->name);
        FileEntry* d = it == dest_by_name.end() ? nullptr : it->second;
        if (d) dest_matched[d] = true;
        out.push_back({s, d});
    }
    // Names that differ only in case: paired only where the pairing is not ambiguous.
    std::unordered_map<std::string, int> source_spellings;
    // Both maps hold only what the exact pass left over. With README in the source and ReadMe and
    // readme in the destination, the key has two candidates and nothing is paired.
    std::unordered_map<std::string, std::vector<FileEntry*>> dest_spellings;
    for (const SyncMatch& m : out)
        if (!m.dest) ++source_spellings[folded(m.source->name)];
    for (FileEntry* d = dest.first; d; d = d->next)
        if (!dest_matched.count(d)) dest_spellings[folded(d->name)].push_back(d);
    for (SyncMatch& m : out) {
        if (m.dest) continue;
        const std::string key = folded(m.source->name);
        auto it = dest_spellings.find(key);
        if (it == dest_spellings.end() || it->second.size() != 1 || source_spellings[key] != 1) continue;
        m.dest = it->second.front();
        // Without this mark the last loop would list the entry again as destination-only.
        dest_matched[m.dest] = true;
    }
    for (FileEntry* d = dest.first; d; d = d->next)
        if (!dest_matched.count(d)) out.push_back({nullptr, d});
    return out;
}

CompareVerdict sync_compare(int compare_mode, const CompareFacts& f, int time_skew) {
    switch (compare_mode) {
        case CMP_BY_SIZE: return f.source_size == f.dest_size ? CompareVerdict::Same : CompareVerdict::Forward;
        case CMP_BY_LARGER_SIZE:
            return f.source_size == f.dest_size  ? CompareVerdict::Same
                   : f.source_size > f.dest_size ? CompareVerdict::Forward
                                                 : CompareVerdict::Back;
        case CMP_BY_DATE:
        case CMP_BY_NEWER_DATE: {
            const std::int64_t s = whole_seconds(f.source_time);
            const std::int64_t d = whole_seconds(f.dest_time);
            const std::int64_t diff = s > d ? s - d : d - s;
            // With a skew of 1, 10.0 s and 11.9 s become 10 and 11, so they count as the same
            // though 1.9 s apart. A skew of zero or less demands equal whole seconds.
            if (diff == 0 || (time_skew > 0 && diff <= time_skew)) return CompareVerdict::Same;
            // In this mode a newer destination is overwritten as well; only CMP_BY_NEWER_DATE can
            // answer Back.
            if (compare_mode == CMP_BY_DATE) return CompareVerdict::Forward;
            return d < s ? CompareVerdict::Forward : CompareVerdict::Back;
        }
        default:
            // Every mode without its own case lands here, and hash_kind_of takes all but CRC and
            // MD5 as SHA-1.
            return hash_text_equal(hash_kind_of(compare_mode), f.source_hash, f.dest_hash) ? CompareVerdict::Same
                                                                                           : CompareVerdict::Forward;
    }
}

}  // namespace engine
