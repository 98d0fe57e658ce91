// What the runs do with the entries of one folder pair: their order, the pairing of the source listing with the
// destination listing, and the verdict of a compare mode on two files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/file_object.h"
#include "base/records.h"

namespace engine {

// The order of a run's listings: 1 when a goes after b, else 0. Files (and links) come before folders, each
// group in ascending byte order of the names (case matters); a file and a link keep their order.
int sync_entry_order(const FileEntry& a, const FileEntry& b);
// Sorts a listing in that order (a stable merge sort).
void list_sort_entries(FileEntryList& list);

// One entry of a folder pair: on both sides, or on one (the other null).
struct SyncMatch {
    FileEntry* source = nullptr;
    FileEntry* dest = nullptr;
};
// Pairs two listings of one folder pair by name: an exact match first; a source entry without one is paired
// with the one destination entry left whose name equals it without regard to case (ASCII letters), when
// exactly one source and one destination entry share that spelling. The source entries come in their
// listing's order, each with its match; then the destination entries that matched nothing.
std::vector<SyncMatch> sync_match_entries(const FileEntryList& source, const FileEntryList& dest);

// What a compare mode (CMP_BY_*) says of two files: the same, or copy the source over the destination, or
// (where the mode says a larger or newer destination wins) copy the destination back.
enum class CompareVerdict { Same, Forward, Back };
struct CompareFacts {
    std::uint64_t source_size = 0, dest_size = 0;
    FileTime source_time = 0, dest_time = 0;       // compared in whole seconds, within the time skew
    std::string source_hash = {}, dest_hash = {};  // CRC-32 compared as numbers; an empty hash differs
};
CompareVerdict sync_compare(int compare_mode, const CompareFacts& facts, int time_skew);

}  // namespace engine
