/*
 * Keeps the current state of a mail step as a plain integer in the socket and gives the states
 * readable names for tracing. Changes go through mail_step_enter, whose log lines end up in the
 * log sink of the message being sent.
 */
#include "engine/mail/mail_step_state.h"

#include "base/event_machine.h"
#include "engine/mail/mail_steps.h"
#include "engine/net/async_socket.h"

namespace engine {

namespace {

using S = MailStepState;

constexpr EventName<S> STATE_NAMES[] = {
    {S::ConnectStart, "connect: start"},
    {S::ConnectWait, "connect: connecting"},
    {S::Greeting, "connect: greeting awaited"},
    {S::HeloReply, "connect: HELO answer"},
    {S::AuthLoginReply, "connect: AUTH LOGIN answer"},
    {S::AuthPlainReply, "connect: AUTH PLAIN answer"},
    {S::EhloReply, "connect: EHLO answer"},
    {S::LoginUserReply, "connect: user name answer"},
    {S::LoginPasswordReply, "connect: password answer"},
    {S::PlainCredentialsReply, "connect: credentials answer"},
    {S::StarttlsReply, "connect: STARTTLS answer"},
    {S::TlsEhloReply, "connect: EHLO answer over TLS"},
    {S::QuitSent, "QUIT: sent"},
    {S::MailFromReply, "transaction: MAIL FROM answer"},
    {S::RcptToReply, "transaction: RCPT TO answer"},
    {S::DataReply, "transaction: DATA answer"},
    {S::MessageReply, "transaction: answer to the mail"},
};
constexpr EventMachine<S> STATES{"Mail step", STATE_NAMES};

}  // namespace

void mail_step_enter(AsyncSocket* socket, MailStepState state) {
    // The lambda carries the socket along because mail_step_log finds the message's log settings
    // through it.
    step_state_enter(socket->step_state, STATES, state,
                     [socket](const std::string& line) { mail_step_log(socket, line, LOG_INFO); });
}

// The cast checks nothing: a number without an enumerator comes back as it is, which is why
// mail_step_connect ends in a branch for unexpected states.
MailStepState mail_step_state(const AsyncSocket* socket) { return static_cast<MailStepState>(socket->step_state); }

}  // namespace engine
