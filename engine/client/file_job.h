// The file in hand of a multi-file transfer: one record per file, made by the transfer driver from the pair and
// the transfer's options and owned by its job. The protocol's per-file steps take their arguments from it and
// leave there what they learn and decide on the way, so nothing of one file is kept in the protocol's state.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "base/file_object.h"
#include "base/records.h"
#include "platform/unique_fd.h"
#include "engine/client/download_target.h"

namespace engine {

// What the driver knows of an upload's remote file before the file's steps run.
enum class RemoteFile {
    Unknown,  // the duplicate-file rules ask the server for its attributes
    Absent,   // it goes into a folder this transfer made, where nothing of its name can be: no query
};

struct FileJob : std::enable_shared_from_this<FileJob> {
    // Given by the driver.
    bool download = true;
    FileEntry local;   // full_path; reached through the folder it holds (FileEntry::folder) when it holds one
    FileEntry remote;  // full_path; name: the base name, what a protocol naming files inside their folder sends
    DupeRules rules;   // the duplicate-file rules of the direction
    RemoteFile known = RemoteFile::Unknown;  // of an upload's remote file
    int verify = 0;                          // the hash kind the file is checked by, 0 none
    // A synchronisation run's file: no duplicate-file query (the run overwrites), and the file is put in place
    // whole or not at all.
    bool run = false;

    // Learnt and decided on the way.
    FileEntry remote_attrs;         // the remote file's size and time, as the pair or the server said
    std::int64_t size_answer = -1;  // the size the server answered to a size query (binary), -1 unknown
    std::int64_t announced_size = -1;  // the size the server announced with the data (FTP's "RETR" reply), -1 none
    int action = 0;                 // the duplicate-file action (DUPE_*)
    std::uint64_t resume_offset = 0;  // where a resumed file goes on
    bool text_mode = false;           // moved as text (line ends may change): no resume, no length checks
    DownloadTarget target;            // a download: where it writes, and its partial file
    // An upload's local file, opened before its duplicate-file decision and held to its end: the decision, the
    // data sent, the remote file's time and the hash check all come from it.
    UniqueFd local_source;
    // The local side of the data, opened by the per-file machine once the resume point is settled: a download's
    // target (its partial file), an upload's source at the resume offset. The protocol's move step takes it over.
    FileObject data_file;
    // An upload stored under a temporary name first (remote.name) and renamed over this one once it arrived
    // whole; empty otherwise.
    std::string final_name;
    bool final_removed = false;  // the final name's old file was deleted after the server refused to rename over it
    std::int64_t sent_end = -1;  // an upload: where the bytes sent end in the local file, -1 unknown
};

}  // namespace engine
