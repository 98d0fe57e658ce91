// What a step of the engine ended with: one vocabulary for every protocol's steps and the machines that go on
// with them (the transfer and delete drivers, the per-file machine, the listings, the synchronisation run). A step
// finishes with it (sock_finish_step), the socket layer carries it to the step's completion (OpCompletionFn), the
// machines take it as the status of their continuations (ClientContinuation) and an operation ends with it
// (client_deliver). It becomes a number only where an operation's end reaches its caller (the engine context's
// ends of the operations, a shell's or a benchmark's completion): status_of gives the number the caller sees, and
// those numbers stay as they are.
#pragma once

namespace engine {

enum class StepResult : int {
    Refused = -1,       // the server refused a folder change or creation: the folder is missing
    Ok = 0,             //
    Failed = 1,         // failed (any status not named here fails as well)
    NotAFolder = 2,     // the entry a delete was to enter is no folder itself (a link to one, a file)
    FailedLogged = 3,   // failed, and the step logged why: the caller adds no message of its own
    ResumeRefused = 4,  // the server would not resume (logged): the data's way is set up for the whole file
};

// The number the caller of an operation sees for `result`.
constexpr int status_of(StepResult result) { return static_cast<int>(result); }
// The result a number stands for, where one made outside the steps joins an operation's way: the status of
// local work (0 or a failure) that an engine context posts as an operation's end (eng_post).
constexpr StepResult step_result(int status) { return static_cast<StepResult>(status); }

}  // namespace engine
