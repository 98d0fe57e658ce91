// The multi-file transfer and delete drivers of every protocol, over the protocol's small steps
// (transfer_steps.h).
//
// A transfer works through its pair list from the front: a folder download creates the local folder, enters the
// remote one, lists it and queues its entries in front of the rest (depth first); a folder upload lists the local
// folder, queues its entries and enters the remote folder, creating missing remote folders on the way (from the
// deepest one that exists down); a file goes to the per-file machine (file_machine.h) over the protocol's steps. Failed
// files are tolerated up to the session's error limit. After the last pair the local folders a download made get the
// remote folders' times, and the remote folders an upload made get the local ones'. When the transfer ends (and before
// it leaves the local tree it holds), the stale temporary files of the downloads it put in place are removed, one
// reading of each folder (download_target.h).
//
// The rules every protocol keeps alike: a link (local or listed) to a folder, a file or anything else is skipped
// with a warning, never followed; folders lie at most XFER_FOLDER_DEPTH_MAX levels below the given ones (a server
// folder that lists itself ends there, failing the transfer); a listed name that is not one plain component is
// skipped, and a good one whose local path is too long fails the transfer. A delete works through its list the
// same way: a folder is entered and listed, its entries go in front of it and it is removed after them; a link is
// removed itself, never entered; the first refused removal ends the delete.
#pragma once
#include <memory>

#include "base/records.h"
#include "engine/client/transfer_client.h"

namespace engine {

// The starts of a transfer and a delete over the client's protocol (client_start_transfer, client_start_delete,
// and the synchronisation run's copies and deletes): take copies of the work into the driver's job record and
// post its first step; 0, or 1 when the step could not be posted.
[[nodiscard]] int xfer_start_transfer(TransferClient* client, const TransferPairList& pairs,
                                      const TransferRules& rules);
[[nodiscard]] int xfer_start_delete(TransferClient* client, const FileEntryList& entries);

// The file in hand of the client's transfer (file_job.h), for the per-file machines; null when no transfer is
// in hand.
std::shared_ptr<FileJob> xfer_file_in_hand(const TransferClient* client);
// The per-file machine (file_machine.h) ended the file in hand with `result`: the transfer goes on.
void xfer_file_ended(TransferClient* client, StepResult result);

// The drivers' machines: the event each goes on at when a step it began ends (transfer_client.h, ClientContinuation).
enum class TransferEvent : int {
    Next = 10601,
    DownloadFolderEntered = 10602,
    DownloadFolderListed = 10603,
    UploadFolderEntered = 10604,
    UploadFolderMade = 10605,
    DownloadParentEntered = 10606,
    UploadParentEntered = 10607,
    UploadParentMade = 10608,
    WalkParentEntered = 10611,
    WalkFolderMade = 10612,
    WalkFolderEntered = 10613,
    FolderTimeSet = 10614,
    FolderTimeParentEntered = 10615,
};
void xfer_transfer_engine(TransferEvent event, TransferClient* client, StepResult result);
enum class DeleteEvent : int {
    Next = 10651,
    FolderChecked = 10652,
    FolderEntered = 10653,
    FolderListed = 10654,
    ParentEnteredForRmd = 10655,
    ParentEnteredForDele = 10656,
};
void xfer_delete_engine(DeleteEvent event, TransferClient* client, StepResult result);

}  // namespace engine
