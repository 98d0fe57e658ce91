// SFTP uploads, downloads and remote deletes, from one file to a whole folder tree.
//
// The transfer engine works through the SFTP state's pair list from the front: a folder download
// creates the local folder, enters the remote one, lists it and queues its entries in front of the
// rest (depth first); a folder upload lists the local folder, queues its entries and enters the
// remote folder, creating missing remote folders from the deepest existing ancestor down; a file
// goes to the download or upload step, then is verified by the server's hash when asked. Failed
// files are tolerated up to the error limit. After the last pair the local folders a download made
// get the remote folders' times, and the remote folders an upload made get the local ones'.
//
// Nothing is lost: a download is put in place (renamed over the target) only when it arrived whole
// and, with verification, matched; a duplicate-rule rename that fails fails the file. Links are
// never entered: a link to a folder (or to something that is neither file nor folder) is skipped
// with a warning by transfers and removed as a link by deletes, which never touch what it names.
#pragma once
#include "base/records.h"
#include "engine/client/transfer_client.h"

namespace ssh {

inline constexpr int SFTP_TRANSFER_START = 190;
inline constexpr int SFTP_DELETE_START = 180;

// The protocol table's transfer and delete: copy the work into the SFTP state and post the engine's
// first step; 0, or 1 when the step could not be posted.
[[nodiscard]] int sftp_start_transfer(engine::TransferClient* client, const engine::TransferPairList& pairs,
                                      const engine::DupeRules& download_rules, const engine::DupeRules& upload_rules);
[[nodiscard]] int sftp_start_delete(engine::TransferClient* client, const engine::FileEntryList& entries);

// The engines (ClientStartFn shape), also for a synchronisation run that pushes them.
int sftp_transfer_engine(int event, engine::TransferClient* client, int result);
int sftp_delete_engine(int event, engine::TransferClient* client, int result);

// Points the next listing at `target` (tail insertion, no local folder, no state bits); links are
// resolved unless `keep_links`.
void sftp_listing_into(engine::TransferClient* client, engine::FileEntryList* target, bool keep_links);

}  // namespace ssh
