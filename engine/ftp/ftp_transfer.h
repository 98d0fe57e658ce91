// FTP and FTPS uploads, downloads and remote deletes: the protocol's steps for the multi-file drivers
// (engine/client/transfer_driver.h), and its per-file download and upload machines.
//
// FTP names a file by its name inside the folder the control connection is in: the driver enters a file's folder
// before its per-file machine runs. A file goes to the per-file download or upload machine (SIZE/MDTM, TYPE, the
// duplicate-file decision, rename or REST, the data transfer, the time stamp and an optional hash check).
#pragma once
#include "base/records.h"
#include "engine/client/transfer_client.h"
#include "engine/client/transfer_steps.h"

namespace engine {

// First events of the per-file machines.
constexpr int FTP_DOWNLOAD_START = 10076;
constexpr int FTP_UPLOAD_START = 10126;

// The steps of FTP and FTPS for the multi-file drivers.
extern const TransferSteps FTP_TRANSFER_STEPS;

// The per-file machines in the ClientStartFn shape: they read the file in hand from the FTP state. Passive and
// active data connections differ only inside the data transfer (ftp_data.h), which follows the PASV flag.
int ftp_download_file(int event, TransferClient* client, int result);
int ftp_upload_file(int event, TransferClient* client, int result);

}  // namespace engine
