// Synchronisation, backup and compare runs: a source folder tree against a destination folder tree, folder pair
// by folder pair, each side local or remote (local to local, local to remote, remote to local).
//
// Every entry of a folder pair goes through the rules (sync_rules.h) and the decision table:
//   both folders                 the pair is visited later;
//   both files                   compared by the compare mode: the source copied over the destination, or (a
//                                synchronisation where a larger or newer destination wins) the destination
//                                copied back; a compare run reports them the same or different;
//   source file, dest folder     a taken file replaces the folder; a skipped one leaves the folder to the
//                                destination rules;
//   source folder, dest file     the folder's taken entries replace the file; with none taken, the file goes
//                                through the destination rules;
//   only in the source           a taken entry is copied (a taken folder whole);
//   only in the destination      a kept entry is copied back in a synchronisation and left in a backup; a
//                                deleted one is deleted.
// A folder whose rules give no explicit answer is opened and its entries treated alike, depth first. A compare
// run changes nothing: it reports each entry with its compare bits in the client's compare list (a local
// source folder facing a local destination file by its entries, and the file only when none is taken).
//
// Sound behaviour: links are never entered, copied through or deleted (they are skipped with a warning); a
// failed copy or delete is logged and the run goes on, but ends with 1; a dropped connection ends the run at
// once; every copy keeps the file's modification time and puts the file in place whole or not at all; names
// from a server that are not one safe component are skipped; the client is back in its remote and local
// folders when the run ends.
#pragma once
#include <string>

#include "base/records.h"
#include "engine/client/transfer_client.h"

namespace engine {

// Compare bits of the entries a compare run reports.
constexpr std::uint32_t CMP_BIT_SOURCE_ONLY = 1;
constexpr std::uint32_t CMP_BIT_DEST_ONLY = 2;
constexpr std::uint32_t CMP_BIT_SKIPPED = 4;  // a file on both sides whose source side the rules skip
constexpr std::uint32_t CMP_BIT_DIFFERENT = 8;
constexpr std::uint32_t CMP_BIT_SAME = 16;
constexpr std::uint32_t CMP_BIT_FILE_FOLDER = 32;        // a source file where the destination has a folder
constexpr std::uint32_t CMP_BIT_IN_DEST_FOLDER = 64;     // an entry of that folder, the source file skipped
constexpr std::uint32_t CMP_BIT_IN_SOURCE_FOLDER = 128;  // an entry of a source folder facing a destination file
constexpr std::uint32_t CMP_BIT_FACED_FILE = 256;        // that destination file

// Starts a run with the direction, compare mode, sync flag, rule modes and rules of `options`, between
// `source_root` and `dest_root` (absolute paths on their sides). A compare run (compare_only) reports into the
// session's compare list: each entry named by its path below the root of its side, with the path on its own
// side in full_path and the path on the other side in local_path (entries of the destination side: bits 2, 64,
// 256). `verify`: 0, or the hash kind every file copied to or from the server is checked by. 0 started; 1 when the
// client is busy, or not connected for a run with a remote side (nothing completes then).
[[nodiscard]] int sync_start_run(TransferClient* client, int op, void* owner, OpCompletionFn completion,
                                 const SyncOptions& options, const std::string& source_root,
                                 const std::string& dest_root, bool compare_only, int verify);

}  // namespace engine
