// What a state handler of the session machine reports to ssh_client_run.
#pragma once

namespace ssh {

inline constexpr int SSH_STEP_WAIT = 0;   // nothing more can be done until more bytes arrive
inline constexpr int SSH_STEP_MOVED = 1;  // a message was handled or the state changed: run again

}  // namespace ssh
