// Handlers that run other programs: ftprunprogram (1009) and rungpg (1010). Each runs the program
// at once, beside the network (sock_run_local_work: the owner thread waits for it, serving idle
// connections), and completes through the context's transfer client. They return 0 when the
// completion will follow, 1 when the client was busy (nothing is run and nothing completes).
#pragma once
#include <cstdint>
#include <string>

#include "engine/ops/engine_context.h"

namespace engine {

// ftprunprogram: program, arguments (split as a Windows command line, never given to a shell),
// optionally as `user` (logged on with `password` through PAM), a time limit in seconds (below 1:
// none; at the limit the program's process group is ended and the command fails) and an expected
// exit code (-1: any). The output is logged while the program runs. Status 1 when the logon or the
// start failed, the time limit ended it, or the exit code is not the expected one.
int op_run_program(EngineContext& ctx, const std::string& program, const std::string& arguments,
                   const std::string& user, const std::string& password, int64_t time_limit_seconds,
                   int64_t expected_exit_code);

// rungpg: runs gpg (from PATH) with the arguments and the input text (followed by a line feed) on
// its standard input; its output is logged line by line. Status 1 when gpg cannot start or fails.
int op_run_gpg(EngineContext& ctx, const std::string& arguments, const std::string& input);

}  // namespace engine
