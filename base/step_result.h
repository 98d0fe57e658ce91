// What a step of the engine ended with: one vocabulary for every protocol's steps and the machines that go on
// with them (the transfer and delete drivers, the per-file machine). A step delivers it as the status of its
// continuation (ClientContinuationFn, OpCompletionFn), and an operation ends with it, so the numbers are what
// the operations' callers see: they stay as they are.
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

// The status a step delivers for `result`.
constexpr int status_of(StepResult result) { return static_cast<int>(result); }
// The result a delivered status stands for.
constexpr StepResult step_result(int status) { return static_cast<StepResult>(status); }

}  // namespace engine
