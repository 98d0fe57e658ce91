// The rules of synchronisation, backup and compare runs: which source entries a run takes, and which
// destination entries it keeps or deletes.
//
// A rule is a TextItem of the run's settings: a wildcard pattern (case-sensitive) matched against an entry's
// name, with a tag saying what it applies to: 1 files, 2 folders; any other tag matches nothing, and no rule
// matches a link. An entry's answer is kept in its state word when it is explicit (take, skip, keep, delete),
// and a folder's listing passes the folder's state word to every entry below it, so an explicit answer holds
// for a whole subtree; a default answer is given without being kept, and the entry's children are asked again.
#pragma once
#include <cstdint>

#include "base/records.h"

namespace engine {

// Rule bits of a FileEntry's state word (only the four explicit ones are ever stored).
constexpr std::uint32_t SYNC_TAKE_BY_DEFAULT = 0x10000;     // source mode exclude, no exclude rule matched
constexpr std::uint32_t SYNC_SKIP_BY_DEFAULT = 0x20000;     // source mode include, no include rule matched
constexpr std::uint32_t SYNC_TAKE = 0x40000;                // includeall, a matching include rule, or inherited
constexpr std::uint32_t SYNC_SKIP = 0x80000;                // a matching exclude rule, or inherited
constexpr std::uint32_t SYNC_KEEP_BY_DEFAULT = 0x100000;    // destination mode remove, no remove rule matched
constexpr std::uint32_t SYNC_DELETE_BY_DEFAULT = 0x200000;  // destination mode preserve, no preserve rule matched
constexpr std::uint32_t SYNC_KEEP = 0x400000;               // preserveall, a matching preserve rule, or inherited
constexpr std::uint32_t SYNC_DELETE = 0x800000;             // removeall, a matching remove rule, or inherited

// The source rule test of an entry: its kept bit, else the answer of the source mode and its rules (an
// explicit answer is stored in the entry's state word).
std::uint32_t sync_include_test(const SyncOptions& options, FileEntry& entry);
// The destination rule test, the same way with the destination mode and its rules.
std::uint32_t sync_remove_test(const SyncOptions& options, FileEntry& entry);

// How a run reads the answers: a file is taken on either take bit and skipped on either skip bit; a folder is
// taken or skipped only on the explicit bits and otherwise opened (its entries are asked one by one). The same
// for keep and delete in the destination.
enum class SourceChoice { Take, Skip, Open };
enum class DestChoice { Keep, Delete, Open };
SourceChoice sync_source_choice(const SyncOptions& options, FileEntry& entry);
DestChoice sync_dest_choice(const SyncOptions& options, FileEntry& entry);

}  // namespace engine
