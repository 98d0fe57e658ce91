// SFTP uploads, downloads and remote deletes: the protocol's steps for the multi-file drivers
// (engine/client/transfer_driver.h), and the per-file machines around the download and upload steps
// (sftp_file_steps.h).
//
// Every SFTP request names a file by its full path. A download is put in place (renamed over the target) only
// when it arrived whole and, with verification, matched the server's hash; a failed one keeps what arrived in
// its partial file for a later resume and leaves the old target as it was.
#pragma once
#include "base/records.h"
#include "engine/client/transfer_client.h"
#include "engine/client/transfer_steps.h"

namespace engine {

inline constexpr int SFTP_FILE_DOWNLOAD_START = 1960;
inline constexpr int SFTP_FILE_UPLOAD_START = 1970;

// The steps of SFTP for the multi-file drivers.
extern const TransferSteps SFTP_TRANSFER_STEPS;

}  // namespace engine
