/*
 * Gives each FTP step state a readable name and moves the step on a socket from one state to the
 * next. The state is kept on the socket as a plain integer: entering hands that field to the
 * shared step_state_enter together with the name table, and reading casts it back to the enum.
 * Lines that the helper produces go to the log of the session the socket belongs to.
 */
#include "engine/ftp/ftp_step_state.h"

#include "base/event_machine.h"
#include "engine/client/transfer_client.h"
#include "engine/ftp/ftp_control.h"
#include "engine/net/async_socket.h"

namespace engine {

namespace {

using S = FtpStepState;

// Each enumerator of FtpStepState has one entry here, so a new state needs its name added too. The
// entries follow the course of the steps, not the numbers: PortReply (10805) stands after
// FileTimeSetRetryReply (11409). A name ending in "answer" marks a state that waits for the
// server's reply to that command, so a trace whose last line is "login: PASS answer" shows a login
// still waiting after its password was sent.
constexpr EventName<S> STATE_NAMES[] = {
    {S::GreetResolve, "greeting: resolving"},
    {S::GreetConnecting, "greeting: connecting"},
    {S::GreetAwait, "greeting: awaited"},
    {S::GreetAuthTls, "greeting: AUTH TLS answer"},
    {S::GreetAuthTlsC, "greeting: AUTH TLS-C answer"},
    {S::GreetAuthTlsP, "greeting: AUTH TLS-P answer"},
    {S::GreetAuthSsl, "greeting: AUTH SSL answer"},
    {S::LoginTls, "login: TLS handshake"},
    {S::LoginUser, "login: USER"},
    {S::LoginUserReply, "login: USER answer"},
    {S::LoginPassReply, "login: PASS answer"},
    {S::LoginAcctReply, "login: ACCT answer"},
    {S::LoginPbszReply, "login: PBSZ answer"},
    {S::LoginProtReply, "login: PROT answer"},
    {S::PwdSend, "PWD: start"},
    {S::PwdReply, "PWD: answer"},
    {S::TypeAsciiStart, "TYPE A: start"},
    {S::TypeAsciiReply, "TYPE A: answer"},
    {S::TypeImageStart, "TYPE I: start"},
    {S::TypeImageReply, "TYPE I: answer"},
    {S::MdtmStart, "MDTM: start"},
    {S::MdtmReply, "MDTM: answer"},
    {S::RestStart, "REST: start"},
    {S::RestReply, "REST: answer"},
    {S::SizeStart, "SIZE: start"},
    {S::SizeReply, "SIZE: answer"},
    {S::ImageSizeStart, "binary SIZE: start"},
    {S::ImageSizeTypeReply, "binary SIZE: TYPE I answer"},
    {S::ImageSizeSizeReply, "binary SIZE: SIZE answer"},
    {S::XcrcStart, "XCRC: start"},
    {S::XcrcReply, "XCRC: answer"},
    {S::Xmd5Start, "XMD5: start"},
    {S::Xmd5Reply, "XMD5: answer"},
    {S::Xsha1Start, "XSHA1: start"},
    {S::Xsha1Reply, "XSHA1: answer"},
    {S::RenameStart, "rename: start"},
    {S::RenameFromReply, "rename: RNFR answer"},
    {S::RenameToReply, "rename: RNTO answer"},
    {S::SetTimeSend, "set time: start"},
    {S::SetTimeReply, "set time: answer"},
    {S::SetTimeRetryReply, "set time: MFMT retry answer"},
    {S::CwdStart, "CWD: start"},
    {S::CwdReply, "CWD: answer"},
    {S::CwdPwdReply, "CWD: PWD answer"},
    {S::ProbeStart, "folder probe: start"},
    {S::ProbeReply, "folder probe: CWD answer"},
    {S::MkdStart, "MKD: start"},
    {S::MkdReply, "MKD: answer"},
    {S::RmdStart, "RMD: start"},
    {S::RmdReply, "RMD: answer"},
    {S::DeleStart, "DELE: start"},
    {S::DeleReply, "DELE: answer"},
    {S::QuitSend, "QUIT: start"},
    {S::QuitReply, "QUIT: answer"},
    {S::QuitClosing, "QUIT: closing TLS"},
    {S::CustomStart, "custom command: start"},
    {S::CustomReply, "custom command: answer"},
    {S::FileStart, "file: start"},
    {S::FileTimeReply, "file: MDTM answer"},
    {S::FileSizeTypeReply, "file: TYPE I before SIZE answer"},
    {S::FileSizeReply, "file: SIZE answer"},
    {S::FileTypeReply, "file: TYPE answer"},
    {S::FileStoredStart, "file: stored"},
    {S::FileStoredSizeReply, "file: SIZE after STOR answer"},
    {S::FileTimeSetReply, "file: set time answer"},
    {S::FileTimeSetRetryReply, "file: set time MFMT retry answer"},
    {S::PortReply, "PORT: answer"},
    {S::AcceptWait, "data: accept awaited"},
    {S::DataCommandReply, "data command: answer"},
    {S::DataFinalReply, "data command: final answer"},
    {S::PasvReply, "PASV: answer"},
    {S::ConnectWait, "data: connecting"},
    {S::Receiving, "data: receiving"},
    {S::ReceiveClosing, "data: receiving, TLS closing"},
    {S::Sending, "data: sending"},
    {S::SendDraining, "data: sent, draining"},
};
// The label tells this machine from others built on the same template, such as the one labelled
// "FTP upload".
constexpr EventMachine<S> STATES{"FTP step", STATE_NAMES};

}  // namespace

// Works for the control and the data socket alike, since the session is found from the socket.
// That lookup sits inside the callback, so it is made only when there is a line to log, and the
// socket must belong to a session by then.
void ftp_step_enter(AsyncSocket* socket, FtpStepState state) {
    step_state_enter(socket->step_state, STATES, state,
                     [socket](const std::string& line) { client_log(ftp_session(socket), 1, line, LOG_INFO); });
}

// The cast is unchecked: the result is a named state only if the integer was last written through
// ftp_step_enter.
FtpStepState ftp_step_state(const AsyncSocket* socket) { return static_cast<FtpStepState>(socket->step_state); }

}  // namespace engine
