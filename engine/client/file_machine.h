// The per-file machine of the multi-file transfer driver, the same for every protocol: it has the protocol ask
// for the remote file's attributes (transfer_steps.h), makes the duplicate-file decision for either direction (an
// upload's from the local file it opens and holds: skip, resume, overwrite, or the old remote file renamed first,
// where a refused rename fails the file), runs the protocol's step that moves the file in hand, and then ends the
// file the same way whatever the protocol.
//
// A download: the hash check of the job's kind, then the file put in place from its partial file (the duplicate
// rule's rename of the old target with it) and given the server's time; a failed download keeps what arrived in
// its partial file where a later run can resume it (a failed hash check does not), and the old target stays.
// An upload: the hash check, then a file stored under a temporary name renamed over its target; a server that
// refuses to rename over a file has the old one deleted first, and a failed upload deletes its temporary file
// where the server still answers.
#pragma once
#include "engine/client/file_job.h"
#include "base/step_result.h"
#include "engine/client/transfer_client.h"

namespace engine {

// Opens the local side of the file in hand's data (job.data_file) as decided, once the data's way is settled
// (transfer_steps.h, move): a download's target, or the upload's source at the resume offset. `settled` is Ok,
// or ResumeRefused when the server would not resume (logged): the resume becomes an overwrite and the file goes
// whole. Ok, or FailedLogged.
[[nodiscard]] StepResult xfer_file_open_data(TransferClient* client, FileJob& job, StepResult settled);

// Starts the machine on the file in hand of the driver's job; the file's end goes to xfer_file_ended.
void xfer_file_start(TransferClient* client);

// The machine, and the event it goes on at when a step it began ends (transfer_client.h, ClientContinuation).
enum class FileEvent : int {
    Start = 10621,
    AttributesAsked = 10628,
    OldKept = 10629,
    Fetched = 10622,
    Sent = 10623,
    Stamped = 10631,
    HashAsked = 10624,
    PutInPlace = 10625,
    TargetRemoved = 10626,
    TemporaryRemoved = 10627,
};
void xfer_file_engine(FileEvent event, TransferClient* client, StepResult result);

}  // namespace engine
