// FTP and FTPS uploads, downloads and remote deletes, from one file to a whole folder tree.
//
// The transfer engine works through the client's pair list: a folder download changes into the remote folder,
// lists it and queues its entries in front of the rest (depth first); a folder upload lists the local folder,
// queues its entries and changes into the remote folder, creating missing remote folders on the way; a file is
// handed to the per-file download or upload driver (SIZE/MDTM, TYPE, the duplicate-file decision, rename or REST,
// the data transfer, the time stamp and an optional hash check). The delete engine deletes files and, depth
// first, whole folder trees.
//
// Nothing is lost: a download is written to a temporary file in the target's folder and renamed over the target
// only when it arrived whole (and, with verification, matched the server's hash); a failed download leaves the
// file that was there untouched (a partial new file is kept under its name, so that a resume can finish it).
// A rename that the duplicate-file rules ask for and that fails fails the file instead of overwriting. Links are
// never followed into folders: a link to a folder is skipped with a warning (transfers) or deleted itself
// (deletes), never entered.
#pragma once
#include "base/records.h"
#include "engine/client/transfer_client.h"
#include "engine/client/transfer_utils.h"

namespace engine {

// First events of the drivers.
constexpr int FTP_TRANSFER_START = 10181;
// The most folder levels a folder transfer or a delete walks down below the folders it was given.
constexpr int FTP_FOLDER_DEPTH_MAX = XFER_FOLDER_DEPTH_MAX;
constexpr int FTP_DELETE_START = 10151;
constexpr int FTP_DOWNLOAD_START = 10076;
constexpr int FTP_UPLOAD_START = 10126;

// The protocol table's transfer and delete (ftp_protocol.cpp): copy the work into the FTP state and post the
// engine's first step; 0, or 1 when the step could not be posted.
[[nodiscard]] int ftp_start_transfer(TransferClient* client, const TransferPairList& pairs,
                                     const DupeRules& download_rules, const DupeRules& upload_rules);
[[nodiscard]] int ftp_start_delete(TransferClient* client, const FileEntryList& entries);

// Drivers in the ClientStartFn shape: started by the two above, or pushed by a synchronisation run.
int ftp_transfer_engine(int event, TransferClient* client, int result);
int ftp_delete_engine(int event, TransferClient* client, int result);
int ftp_download_passive(int event, TransferClient* client, int result);
int ftp_download_active(int event, TransferClient* client, int result);
int ftp_upload_passive(int event, TransferClient* client, int result);
int ftp_upload_active(int event, TransferClient* client, int result);

}  // namespace engine
