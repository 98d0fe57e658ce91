/*
 * Runs an external program or gpg as blocking local work and posts the status that the run
 * returns, unchanged, as the completion of the command.
 */
#include "engine/ops/op_program_handlers.h"

#include "engine/net/local_work.h"
#include "engine/ops/op_context_log.h"
#include "engine/programs/program_run.h"

namespace engine {

int op_run_program(EngineContext& ctx, const std::string& program, const std::string& arguments,
                   const std::string& user, const std::string& password, int64_t time_limit_seconds,
                   int64_t expected_exit_code) {
    if (!op_client_ready(ctx)) return 1;
    ProgramRunRequest request;
    request.program = program;
    request.arguments = arguments;
    request.user = user;
    request.password = password;
    request.time_limit_seconds = time_limit_seconds;
    request.expected_exit_code = expected_exit_code;
    request.stop_fd = ctx.stop.fd;
    // Starts as failure, so only a result assigned by the run can report success.
    int status = 1;
    sock_run_local_work([&] { status = prog_run(request, op_context_log, &ctx); });
    // Clears the request's copy of the password once the run has returned and before the
    // completion is posted; the caller's string is const and is not touched.
    request.password.assign(request.password.size(), '\0');
    return eng_post(ctx, OP_RUN_PROGRAM, status);
}

int op_run_gpg(EngineContext& ctx, const std::string& arguments, const std::string& input) {
    if (!op_client_ready(ctx)) return 1;
    int status = 1;
    sock_run_local_work([&] { status = prog_run_gpg(arguments, input, op_context_log, &ctx, ctx.stop.fd); });
    return eng_post(ctx, OP_RUN_GPG, status);
}

}  // namespace engine
