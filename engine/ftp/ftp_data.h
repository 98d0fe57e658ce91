// FTP data connections: the passive ("PASV") and active ("PORT") set-up, TLS on data connections, the steps
// that send "LIST", "NLST", "RETR" and "STOR" and wait for their final replies, the steps that stream a data
// connection into or out of a file or buffer, the join of the control and the data side of one transfer, and
// the folder-listing drivers.
//
// A transfer runs a control-side step (the data command, then its final reply) and a data-side step (connect or
// accept, then receive or send) at the same time on the client's two sockets. Each side finishes into the join on
// the owner thread; the transfer completes when both sides have ended, and succeeds only when both succeeded. A
// control side that fails aborts a data side that is still running. The data side connects (or accepts) at once,
// but sends nothing and starts no TLS handshake before the server answered the data command with a preliminary
// (1xx) or final (2xx) reply: a server may drop a data connection that carries bytes before that. A plain
// download or listing reads from the start, since a server may send before its reply arrives. A data side that
// fails while the control side still awaits a reply fails the transfer at once: the control connection is closed
// with the data side's reason (that reply may never come), as after any failure on it.
//
// A transfer is one call (ftp_data_transfer): the address, "REST" when resuming, then the caller's local side
// opened once the address and the resume point are settled, then the data command and the data connection. A
// refused "REST" sets up the data connection anew ("PASV", or a new listener and "PORT") and says so: the whole
// file goes.
//
// Safety: the client connects its passive data connections only to the address of the server it is talking to
// (the port comes from the "PASV" reply), and in active mode it listens on the control connection's local address
// and accepts only a connection from the server's address. A data connection that ends without its TLS close
// notification, or with a reset, fails the transfer with "Network Error - Data connection to server was dropped".
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "engine/client/transfer_client.h"
#include "engine/client/transfer_steps.h"
#include "engine/ftp/ftp_state.h"

namespace engine {

struct AsyncSocket;

// What a data transfer moves.
constexpr int FTP_DATA_LIST = 1;  // "LIST" or "NLST" into the data socket's receive buffer
constexpr int FTP_DATA_RETR = 2;  // "RETR" into the file attached to the data socket's receive side
constexpr int FTP_DATA_STOR = 3;  // "STOR" from the file attached to the data socket's send side

// ---- pure rules

// Parses the "(h1,h2,h3,h4,p1,p2)" of a "227" reply line: six decimal numbers of 0 to 255. The host is always the
// control connection's peer address (a server cannot send the client elsewhere); the port is p1 * 256 + p2.
// 0, or 1 when the reply holds no such address.
[[nodiscard]] int ftp_parse_pasv(std::string_view reply, const std::string& control_peer, std::string* host, int* port);
// The "PORT" command for a dotted local address and a port.
std::string ftp_port_command(const std::string& local_address, int port);
// 1 when files go in ASCII ("TYPE A"): TransferMode::Ascii; Binary and Auto are binary, whatever the file's name.
int ftp_is_ascii_transfer(const ClientSession& session);

// ---- steps (the join posts them with its run as their owner: ftp_data_run.h)
void ftp_step_pasv(AsyncSocket* socket);          // control: "PASV"
void ftp_step_port(AsyncSocket* socket);          // control: "PORT" with the active port
void ftp_step_list_command(AsyncSocket* socket);  // control: "LIST" or "NLST"
void ftp_step_retr(AsyncSocket* socket);          // control: "RETR " the name the run moves
void ftp_step_stor(AsyncSocket* socket);          // control: "STOR " the name the run moves
void ftp_step_data_reply(AsyncSocket* socket);    // control: the final reply of a data command
void ftp_step_listen(AsyncSocket* socket);        // data: listen for the server's connection
void ftp_step_await_accept(AsyncSocket* socket);  // data: accept the server's connection
void ftp_step_pasv_connect(AsyncSocket* socket);  // data: connect to the passive address
void ftp_step_data_receive(AsyncSocket* socket);  // data: receive to the end of the stream
// data: connect to the passive address, then receive to the end of the stream (a data side that need not wait
// for the server's go-ahead)
void ftp_step_pasv_connect_receive(AsyncSocket* socket);
void ftp_step_data_send(AsyncSocket* socket);  // data: send everything, then close

// ---- drivers

// Drops the data socket's TLS state and, for FTPS with protected data, makes it a TLS client that reuses the
// control connection's session: Ok, or FailedLogged when no TLS connection can be made.
[[nodiscard]] StepResult ftp_prepare_data_tls(TransferClient* client);
// One data transfer: the address step (passive or active by the session's PASV flag), "REST resume" when given,
// `open` when given (ftp_data_run.h), then the data command of `kind` ("RETR" and "STOR" name `argument`) and the
// data connection together. Calls done(client, result) once on the owner thread: Ok when both sides
// succeeded, else Failed, also when the address failed (logged) or `open` did (the data connection set up is closed
// unused, and no data command goes). Before that, the size a "RETR" reply announced goes to `announced_size` when
// given (-1 when none was announced).
void ftp_data_transfer(TransferClient* client, std::optional<std::uint64_t> resume, int kind,
                       const std::string& argument, FtpDataOpenFn open, ClientContinuation done,
                       std::int64_t* announced_size = nullptr);

// The listing machine, pushed on the client's stack with the record of its call (a ListingCall) and started at
// Start (client_push_operation): lists the server's current folder into the record's target (after "TYPE A"),
// passive or active by the PASV flag as every data transfer, then probes the links; a link that turns out to be a
// folder stays a link (it is never followed), a link to a file becomes a file. Finally it changes back into the
// current remote folder; a failed change back fails the listing.
enum class FtpListEvent : int {
    Start = 10026,
    TypeSet = 10027,
    Listed = 10028,
    LinkProbed = 10033,
    BackInFolder = 10034,
};
void ftp_list_folder(FtpListEvent event, TransferClient* client, StepResult result);

}  // namespace engine
