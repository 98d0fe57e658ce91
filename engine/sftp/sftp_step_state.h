// The states of the SFTP steps: every step enters its states through sftp_step_enter, so that with tracing on
// (base/event_machine.h) each change is logged with its name.
#pragma once

namespace engine {

struct AsyncSocket;

enum class SftpStepState : int {
    // The connect and the folder query (sftp_connect.h).
    ConnectResolve = 201,
    ConnectConnecting = 202,
    ConnectVersion = 204,
    ConnectProxyAnswer = 205,
    ConnectLimits = 206,
    PwdSend = 210,
    PwdReply = 212,
    // The listing (sftp_list.h).
    ListOpendir = 220,
    ListHandle = 222,
    ListNames = 224,
    ListClose = 226,
    ListLink = 2261,
    // The download and the upload (sftp_file_steps.h).
    GetStat = 230,
    GetAttrs = 231,
    GetHandle = 232,
    GetData = 233,
    GetClose = 234,
    GetOpen = 235,
    PutStat = 240,
    PutAttrs = 241,
    PutRename = 242,
    PutHandle = 243,
    PutData = 244,
    PutTimes = 245,
    PutClose = 246,
    PutOpen = 247,
    PutKeep = 248,
    // The single requests (sftp_requests.h).
    CdSend = 250,
    CdRealpath = 251,
    CdStat = 252,
    RenameSend = 260,
    RenameReply = 261,
    MkdirSend = 270,
    MkdirReply = 271,
    SetTimeSend = 275,
    SetTimeReply = 276,
    RmdirSend = 280,
    RmdirReply = 281,
    RemoveSend = 290,
    RemoveReply = 291,
    Crc32Send = 300,
    Crc32Reply = 301,
    Md5Send = 310,
    Md5Reply = 311,
    Sha1Send = 320,
    Sha1Reply = 321,
    SizeSend = 330,
    SizeReply = 331,
    MtimeSend = 340,
    MtimeReply = 341,
    LstatSend = 350,
    LstatReply = 351,
};

// Enters a state of the step that runs on `socket` (the one place that writes the socket's step state).
void sftp_step_enter(AsyncSocket* socket, SftpStepState state);
// The state the step that runs on `socket` is in.
SftpStepState sftp_step_state(const AsyncSocket* socket);

}  // namespace engine
