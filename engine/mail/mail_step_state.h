// The states of the mail steps: every step enters its states through mail_step_enter, so that with tracing on
// (base/event_machine.h) each change is logged with its name.
#pragma once

namespace engine {

struct AsyncSocket;

enum class MailStepState : int {
    // The connect (mail_connect.cpp).
    ConnectStart = 2500,
    ConnectWait = 2501,
    Greeting = 2502,
    HeloReply = 2503,
    AuthLoginReply = 2504,
    AuthPlainReply = 2505,
    EhloReply = 2506,
    LoginUserReply = 2507,
    LoginPasswordReply = 2508,
    PlainCredentialsReply = 2509,
    StarttlsReply = 2510,
    TlsEhloReply = 2511,
    // The QUIT.
    QuitSent = 2552,
    // The transaction (mail_transaction.cpp).
    MailFromReply = 2582,
    RcptToReply = 2583,
    DataReply = 2584,
    MessageReply = 2585,
};

// Enters a state of the step that runs on `socket` (the one place that writes the socket's step state).
void mail_step_enter(AsyncSocket* socket, MailStepState state);
// The state the step that runs on `socket` is in.
MailStepState mail_step_state(const AsyncSocket* socket);

}  // namespace engine
