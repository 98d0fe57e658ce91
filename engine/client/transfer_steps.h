// The small per-protocol steps that the multi-file drivers (transfer_driver.h) run: each protocol gives one table,
// and the drivers do everything else the same way for every protocol.
//
// Each entry gives the step to run, holding the record of its arguments, and the driver begins it one way: with
// what the driver goes on with (xfer_begin_step). The step posts itself on the control socket with its call's
// record (xfer_call_step), pushes a sub-operation on the client's stack or begins the protocol's work at once;
// the driver then goes on with the step's result (step_result.h): Ok; Refused by the server (a folder change or
// creation: the folder is missing); anything else failed (logged by the step). An empty step failed before it
// began (logged).
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "base/records.h"
#include "engine/client/file_job.h"
#include "base/step_result.h"
#include "engine/client/transfer_client.h"

namespace engine {

// One step of a driver: begun with what the driver goes on with when it ends, it returns 0, or 1 when it could not
// begin (the control socket was busy: the continuation never runs).
using XferStep = std::function<int(TransferClient* client, ClientContinuation done)>;

// Begins `step`; `done` runs with its result when it ends. An empty step goes on to `done` with Failed at once.
// 0, or 1 when the step could not begin (`done` never runs).
[[nodiscard]] int xfer_begin_step(TransferClient* client, const XferStep& step, ClientContinuation done);

// A step posted on the control socket with the record of its call.
template <class Call>
XferStep xfer_call_step(SockStepFn step, Call call) {
    return [step, record = std::make_shared<ClientCall>(std::move(call))](TransferClient* client,
                                                                          ClientContinuation done) {
        return client_post_call(client, step, record, std::move(done));
    };
}

struct TransferSteps {
    // The protocol names a file by its name inside the remote folder the connection is in (FTP): the driver
    // enters a file's folder before each per-file step, a new folder's parent before making it and a folder's
    // parent before setting its time. Otherwise every step takes full paths, and only uploads enter the file's
    // folder (to find and make it when missing).
    bool relative_names;
    // Changes into a folder (full path).
    XferStep (*enter)(TransferClient* client, const std::string& folder);
    // Makes a folder (full path) whose parent exists.
    XferStep (*make_folder)(TransferClient* client, const std::string& folder);
    // Lists the folder the connection is in, one level, into `target`: remote links to files as the files they
    // name (where the protocol can tell) unless `keep_links`; links to folders stay links.
    XferStep (*list)(TransferClient* client, FileEntryList* target, bool keep_links);
    // The file in hand of the driver's job (file_job.h), both paths full: one file's steps, in the order the
    // per-file machine (file_machine.h) runs them. Each gives Ok for a part done, else the file failed (logged).
    // 1. attributes: the remote file's attributes into job.remote_attrs (what the pair said stays where the server
    //    does not say; an upload whose remote file is known to be Absent is not asked for, and finds none), with
    //    whatever the protocol sets up for the file. An upload may go under a temporary name (job.remote.name,
    //    the target's in job.final_name, set here) that the machine renames over the target once it is whole.
    //    The machine then applies the duplicate-file rules to them.
    XferStep (*attributes)(TransferClient* client, FileJob& job);
    // 2. settle_resume: a resume that cannot happen on this connection becomes an overwrite (logged; null where
    //    every resume can).
    void (*settle_resume)(TransferClient* client, FileJob& job);
    // 3. keep_old, where an upload's rules keep the old remote file: renames it to its name with the rename
    //    suffix (Ok renamed; FailedLogged failed and logged; else the rename failed, which the machine logs).
    XferStep (*keep_old)(TransferClient* client, FileJob& job);
    // 4. move: takes the local side (job.data_file, opened by xfer_file_open_data, file_machine.h) over and moves
    //    the data as decided (job.action, job.resume_offset): a download into its target with its size checks,
    //    an upload with what the protocol checks on the way. Where `move_opens_local`, the move first settles the
    //    data's way with the server (an address, a resume point it may refuse: the file then goes whole) and
    //    opens the local side itself once that is settled; a local side that cannot be opened ends the move as
    //    failed before any data command. Else the machine opens it before the move begins.
    bool move_opens_local;
    XferStep (*move)(TransferClient* client, FileJob& job);
    // 5. release: lets go of what the move left standing (the local file, a remote handle); after a move that
    //    ended well (`moved`), 1 (logged) when what moved fails the protocol's check of it (a download shorter
    //    than the server said), else 0. Null where nothing stays.
    int (*release)(TransferClient* client, FileJob& job, bool moved);
    // 6. stamp, after an upload's data: the server's size of the file checked and the remote file's time set
    //    (null where move does it).
    XferStep (*stamp)(TransferClient* client, FileJob& job);
    // 7. hash, where the file is checked: asks the server for the remote file's hash of the job's kind (the
    //    answer in the call's RequestCall).
    XferStep (*hash)(TransferClient* client, const FileJob& job);
    // Renames a remote file (full paths, in the folder the connection is in where names are relative).
    XferStep (*rename)(TransferClient* client, const std::string& from, const std::string& to);
    // Gives a remote folder (full path) a modification time.
    XferStep (*set_folder_time)(TransferClient* client, const std::string& folder, FileTime time);
    // Deletes a remote file, link or empty folder (full path).
    XferStep (*remove)(TransferClient* client, const std::string& path, bool folder);
    // Before a delete enters a folder: Ok when it is a folder itself, NotAFolder when not (a link to one).
    // Null where the listing already tells a link from a folder.
    XferStep (*check_folder)(TransferClient* client, const std::string& folder);
};

}  // namespace engine
