/*
 * Records which state an SFTP step is in and gives that state a readable name for the trace. The
 * state lives in the socket as a plain integer: sftp_step_enter writes it through the shared event
 * machine, and sftp_step_state turns it back into the enum. Trace lines go out through the log of
 * the session behind the same socket.
 */
#include "engine/sftp/sftp_step_state.h"

#include "base/event_machine.h"
#include "engine/sftp/sftp_step.h"

namespace engine {

namespace {

using S = SftpStepState;

// The rows are not in numeric order: GetOpen (235) stands between GetAttrs (231) and GetHandle
// (232), so a lookup that needs sorted values would not work here. A new enumerator needs its own
// row to have a name.
constexpr EventName<S> STATE_NAMES[] = {
    {S::ConnectResolve, "connect: resolving"},
    {S::ConnectConnecting, "connect: connecting"},
    {S::ConnectVersion, "connect: VERSION awaited"},
    {S::ConnectProxyAnswer, "connect: proxy answer awaited"},
    {S::ConnectLimits, "connect: limits awaited"},
    {S::PwdSend, "pwd: start"},
    {S::PwdReply, "pwd: REALPATH answer"},
    {S::ListOpendir, "list: start"},
    {S::ListHandle, "list: OPENDIR answer"},
    {S::ListNames, "list: READDIR answer"},
    {S::ListClose, "list: CLOSE answer"},
    {S::ListLink, "list: link STAT answer"},
    {S::GetStat, "get: start"},
    {S::GetAttrs, "get: STAT answer"},
    {S::GetOpen, "get: open"},
    {S::GetHandle, "get: OPEN answer"},
    {S::GetData, "get: reading"},
    {S::GetClose, "get: CLOSE answer"},
    {S::PutStat, "put: start"},
    {S::PutAttrs, "put: STAT answer"},
    {S::PutKeep, "put: rename"},
    {S::PutRename, "put: RENAME answer"},
    {S::PutOpen, "put: open"},
    {S::PutHandle, "put: OPEN answer"},
    {S::PutData, "put: writing"},
    {S::PutTimes, "put: SETSTAT answer"},
    {S::PutClose, "put: CLOSE answer"},
    {S::CdSend, "cd: start"},
    {S::CdRealpath, "cd: REALPATH answer"},
    {S::CdStat, "cd: STAT answer"},
    {S::RenameSend, "rename: start"},
    {S::RenameReply, "rename: answer"},
    {S::MkdirSend, "mkdir: start"},
    {S::MkdirReply, "mkdir: answer"},
    {S::SetTimeSend, "set time: start"},
    {S::SetTimeReply, "set time: answer"},
    {S::RmdirSend, "rmdir: start"},
    {S::RmdirReply, "rmdir: answer"},
    {S::RemoveSend, "remove: start"},
    {S::RemoveReply, "remove: answer"},
    {S::Crc32Send, "CRC32 query: start"},
    {S::Crc32Reply, "CRC32 query: answer"},
    {S::Md5Send, "MD5 query: start"},
    {S::Md5Reply, "MD5 query: answer"},
    {S::Sha1Send, "SHA1 query: start"},
    {S::Sha1Reply, "SHA1 query: answer"},
    {S::SizeSend, "size: start"},
    {S::SizeReply, "size: STAT answer"},
    {S::MtimeSend, "time: start"},
    {S::MtimeReply, "time: STAT answer"},
    {S::LstatSend, "kind: start"},
    {S::LstatReply, "kind: LSTAT answer"},
};
constexpr EventMachine<S> STATES{"SFTP step", STATE_NAMES};

}  // namespace

// The trace callback reaches the session through the socket's settings, so these must be set
// before a state is entered with tracing on.
void sftp_step_enter(AsyncSocket* socket, SftpStepState state) {
    step_state_enter(socket->step_state, STATES, state,
                     [socket](const std::string& line) { sftp_log(socket, line, LOG_INFO); });
}

// The cast checks nothing: a step_state that sftp_step_enter has not written yet may match no
// enumerator.
SftpStepState sftp_step_state(const AsyncSocket* socket) { return static_cast<SftpStepState>(socket->step_state); }

}  // namespace engine
