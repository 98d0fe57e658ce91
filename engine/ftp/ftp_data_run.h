// The record of one FTP data transfer in flight (ftp_data.h): what its address, its control side and its data
// side share until it ends.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/step_result.h"
#include "engine/client/transfer_client.h"

namespace engine {

// Opens the caller's local side of a transfer on the owner thread, once the address and the resume point are
// settled: `settled` is Ok, or ResumeRefused when the server refused "REST" (logged; the address is set up anew
// and the file goes from its start). 0 when the data may move, else 1 (logged).
using FtpDataOpenFn = std::function<int(StepResult settled)>;

// Phases of each side of a running transfer.
constexpr int FTP_SIDE_RUNNING = 0;
constexpr int FTP_SIDE_FINAL = 1;  // control side: the final reply is awaited
constexpr int FTP_SIDE_DONE = 2;
constexpr int FTP_SIDE_FAILED = 3;

// Made by ftp_data_transfer, dropped when the transfer ends. Every step of the transfer
// is posted with the run as its owner: the step reads the run there, and its completion comes back with it. Owner
// thread only, except where noted.
struct FtpDataRun {
    TransferClient* client = nullptr;
    // The caller's continuation, called once when the transfer ends.
    ClientContinuation done;

    // The address.
    std::optional<std::uint64_t> rest;  // the offset "REST" sends after the address; none: no "REST"
    bool rest_refused = false;          // the server refused it: the transfer goes from the start
    FtpDataOpenFn open;                 // the caller's local side, opened once the address is settled; may be empty

    // The move.
    int kind = 0;          // FTP_DATA_LIST, _RETR or _STOR
    std::string argument;  // what "RETR" or "STOR" names
    // Where the size a "RETR" reply announced goes when the transfer ends (-1: none announced); may be null.
    std::int64_t* announced_to = nullptr;
    std::int64_t announced_size = -1;  // control step

    int control_phase = FTP_SIDE_RUNNING;
    int data_phase = FTP_SIDE_RUNNING;
    bool final_reply_seen = false;  // control step: the data command's reply was already final (2xx)
    bool abort_raised = false;
    std::atomic<bool> data_abort{false};  // read by the data steps: stop at once
    bool data_peer_closed = false;        // data steps only: the server's close was reported (the stream has ended)
    int data_close_error = 0;             // with it: the error of that close (a reset), 0 for an orderly end
    std::string data_failure;             // data steps: the first error the data side logged
    bool go_ahead = false;                // the data command was answered with 1xx or 2xx: data may move
    bool data_awaiting_go_ahead = false;  // the data connection is open and waits for the go-ahead (no step runs)
    // The data side moves without waiting for the go-ahead (a plain download or listing): the data command's
    // step awaits the final reply too, and the data side connects and moves its bytes in one step. Set before
    // both steps are posted.
    bool moves_without_go_ahead = false;
    // The data side failed while the control side awaited a reply: the control connection is given up (the
    // owner sets both before it shuts the connection down; the control step reads them).
    std::atomic<bool> control_abandoned{false};
    std::string control_abandon_text;
    // The control connection's wait limit before it was shortened to the refusal grace (-1: not shortened).
    int control_wait_limit_saved = -1;
};

}  // namespace engine
