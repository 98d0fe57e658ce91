// SFTP uploads, downloads and remote deletes: the protocol's steps for the multi-file drivers
// (engine/client/transfer_driver.h), with the download and upload steps of one file (sftp_file_steps.h).
//
// Every SFTP request names a file by its full path.
#pragma once
#include "base/records.h"
#include "engine/client/transfer_client.h"
#include "engine/client/transfer_steps.h"

namespace engine {

// The steps of SFTP for the multi-file drivers.
extern const TransferSteps SFTP_TRANSFER_STEPS;

}  // namespace engine
