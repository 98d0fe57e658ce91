// The states of the FTP steps, on the control and on the data socket: every step enters its states through
// ftp_step_enter, so that with tracing on (base/event_machine.h) each change is logged with its name. A state
// within another one has that state's number followed by one more digit: ReceiveClosing (108321) is the TLS
// close within Receiving (10832), not a state between 10832 and 10833.
#pragma once

namespace engine {

struct AsyncSocket;

enum class FtpStepState : int {
    // The greeting (ftp_control.h).
    GreetResolve = 10501,
    GreetConnecting = 10502,
    GreetAwait = 10503,
    GreetAuthTls = 10504,
    GreetAuthTlsC = 10505,
    GreetAuthTlsP = 10506,
    GreetAuthSsl = 10507,
    // The login.
    LoginTls = 10509,
    LoginUser = 10510,
    LoginUserReply = 10511,
    LoginPassReply = 10512,
    LoginAcctReply = 10513,
    LoginPbszReply = 10514,
    LoginProtReply = 10515,
    // The folder query.
    PwdSend = 10520,
    PwdReply = 10522,
    // The command steps (ftp_commands.h): a start, then the reply to each command sent.
    TypeAsciiStart = 10801,
    TypeAsciiReply = 10802,
    TypeImageStart = 10851,
    TypeImageReply = 10852,
    MdtmStart = 10870,
    MdtmReply = 10871,
    RestStart = 10890,
    RestReply = 10891,
    SizeStart = 10910,
    SizeReply = 10911,
    ImageSizeStart = 10912,
    ImageSizeTypeReply = 10913,
    ImageSizeSizeReply = 10914,
    XcrcStart = 10915,
    XcrcReply = 10916,
    Xmd5Start = 10920,
    Xmd5Reply = 10921,
    Xsha1Start = 10925,
    Xsha1Reply = 10926,
    RenameStart = 11051,
    RenameFromReply = 11052,
    RenameToReply = 11053,
    SetTimeSend = 11100,
    SetTimeReply = 11101,
    SetTimeRetryReply = 11102,
    CwdStart = 11221,
    CwdReply = 11222,
    CwdPwdReply = 11223,
    ProbeStart = 11227,
    ProbeReply = 11228,
    MkdStart = 11241,
    MkdReply = 11242,
    RmdStart = 11261,
    RmdReply = 11262,
    DeleStart = 11281,
    DeleReply = 11282,
    QuitSend = 11331,
    QuitReply = 11332,
    QuitClosing = 11333,
    CustomStart = 11342,
    CustomReply = 11343,
    // One file's steps (ftp_file_steps.cpp), in the order they go on the wire: the attributes, then after an
    // upload's data the server's size of the file and its time.
    FileStart = 11401,
    FileTimeReply = 11402,
    FileSizeTypeReply = 11403,
    FileSizeReply = 11404,
    FileTypeReply = 11405,
    FileStoredStart = 11406,
    FileStoredSizeReply = 11407,
    FileTimeSetReply = 11408,
    FileTimeSetRetryReply = 11409,
    // The data connections (ftp_data.h): the control side's address and data commands, the data side's
    // connection and stream.
    PortReply = 10805,
    AcceptWait = 10806,
    DataCommandReply = 10810,
    DataFinalReply = 10811,
    PasvReply = 10821,
    ConnectWait = 10831,
    Receiving = 10832,
    ReceiveClosing = 108321,
    Sending = 11003,
    SendDraining = 11004,
};

// Enters a state of the step that runs on `socket` (the one place that writes the socket's step state).
void ftp_step_enter(AsyncSocket* socket, FtpStepState state);
// The state the step that runs on `socket` is in.
FtpStepState ftp_step_state(const AsyncSocket* socket);

}  // namespace engine
