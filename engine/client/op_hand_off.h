// The end of a client's operation, the same for every client (transfer_client.h, engine/mail/mail_client.h): the
// completion its starter recorded is taken and cleared first - the client is idle again, so the completion may
// start the next operation at once - and then called with the operation's code, owner and status.
#pragma once
#include "base/engine_log.h"

namespace engine {

inline void op_hand_off(OpCompletionFn& completion, int& op_code, void*& owner, StepResult status) {
    const OpCompletionFn taken = completion;
    const int op = op_code;
    void* const taken_owner = owner;
    completion = nullptr;
    op_code = 0;
    owner = nullptr;
    if (taken) taken(op, taken_owner, status);
}

}  // namespace engine
