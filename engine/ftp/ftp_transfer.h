// FTP and FTPS uploads, downloads and remote deletes: the protocol's steps for the multi-file drivers
// (engine/client/transfer_driver.h), and its machines that fetch and send one file.
//
// FTP names a file by its name inside the folder the control connection is in: the driver enters a file's folder
// before the file's steps run. A file's attributes (SIZE/MDTM, then TYPE) and its data (REST, the data transfer,
// and an upload's size check and time stamp) are asked for by its fetch or send machine; the per-file machine
// (file_machine.h) makes the duplicate-file decision, does the hash check and puts the file in place.
#pragma once
#include "base/records.h"
#include "engine/client/transfer_client.h"
#include "engine/client/transfer_steps.h"

namespace engine {

// First events of the fetch and send machines.
constexpr int FTP_DOWNLOAD_START = 10076;    // the attributes
constexpr int FTP_DOWNLOAD_ADDRESS = 10082;  // the data address
constexpr int FTP_DOWNLOAD_DATA = 10084;     // the data
constexpr int FTP_UPLOAD_START = 10126;
constexpr int FTP_UPLOAD_ADDRESS = 10133;
constexpr int FTP_UPLOAD_DATA = 10137;

// The steps of FTP and FTPS for the multi-file drivers.
extern const TransferSteps FTP_TRANSFER_STEPS;

// The machines of a download's and an upload's steps in the ClientStartFn shape: they find the file in hand in
// the driver's job (xfer_file_in_hand). Passive and active data connections differ only inside the data
// transfer (ftp_data.h), which follows the PASV flag.
int ftp_download_file(int event, TransferClient* client, int result);
int ftp_upload_file(int event, TransferClient* client, int result);

// The per-file steps of the table (ftp_file_steps.cpp).
XferStep ftp_file_attributes(TransferClient* client, FileJob& job);
// A resume that cannot happen (ASCII mode, or a server without "REST") becomes an overwrite with its warning;
// the resume offset is 0 unless the file resumes.
void ftp_settle_resume(TransferClient* client, FileJob& job);
XferStep ftp_file_keep_old(TransferClient* client, FileJob& job);
XferStep ftp_file_address(TransferClient* client, FileJob& job);
XferStep ftp_file_move(TransferClient* client, FileJob& job);
// A data address the file does not go on with (its local file could not be opened) is closed.
void ftp_file_release(TransferClient* client);

}  // namespace engine
