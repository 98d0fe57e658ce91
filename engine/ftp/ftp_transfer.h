// FTP and FTPS uploads, downloads and remote deletes: the protocol's steps for the multi-file drivers
// (engine/client/transfer_driver.h).
//
// FTP names a file by its name inside the folder the control connection is in: the driver enters a file's folder
// before the file's steps run. A file's steps go on the wire in the order of their slots (ftp_file_steps.cpp):
// its attributes ("MDTM", "SIZE", "TYPE") in one step, its data address and its data in one transfer of the
// data connection's driver (ftp_data.h), and an upload's size check and time stamp in one step; the per-file machine
// (file_machine.h) makes the duplicate-file decision, does the hash check and puts the file in place.
#pragma once
#include "base/records.h"
#include "engine/client/transfer_client.h"
#include "engine/client/transfer_steps.h"

namespace engine {

// The steps of FTP and FTPS for the multi-file drivers.
extern const TransferSteps FTP_TRANSFER_STEPS;

// The per-file steps of the table (ftp_file_steps.cpp).
XferStep ftp_file_attributes(TransferClient* client, FileJob& job);
// A resume that cannot happen (ASCII mode, or a server without "REST") becomes an overwrite with its warning;
// the resume offset is 0 unless the file resumes.
void ftp_settle_resume(TransferClient* client, FileJob& job);
XferStep ftp_file_keep_old(TransferClient* client, FileJob& job);
XferStep ftp_file_move(TransferClient* client, FileJob& job);
int ftp_file_release(TransferClient* client, FileJob& job, bool moved);
XferStep ftp_file_stamp(TransferClient* client, FileJob& job);

}  // namespace engine
