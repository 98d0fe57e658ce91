// Services over the operating system that several parts share: running a program with its
// output captured, and local copy and delete of files and folders.
#pragma once
#include "base/chained_buffer.h"
#include "base/stop_request.h"
#include "platform/local_folder.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// One captured run.
struct CapturedRun {
    // Everything the child wrote to its standard output and standard error, in order, or
    // "Unable to start %s\n" when it could not be started. Bytes beyond the buffer's cap are
    // read and dropped so that the child is never stalled.
    ChainedBuffer output;
    // Set before the run: the most seconds the child may run (0: no limit); when they run out its
    // whole process group is ended.
    int64_t time_limit_seconds = 0;
    // Set before the run: a stop request (StopRequest::fd; -1: none) that ends the child's process
    // group as the time limit does.
    int stop_fd = -1;
    // Set by the run: the child's exit status (128 + the signal that ended it; -1 when it did not
    // start) and whether the time limit ended it.
    int exit_code = -1;
    int timed_out = 0;
    int stopped = 0;  // the stop request ended it
};

// Runs argv[0] (looked up in PATH when it holds no '/') with the arguments argv[1..] - no shell
// is involved, so no argument can change what runs. When input is not empty, it is written to
// the child's standard input followed by "\n"; the child's input is then closed, so a child
// that reads it sees its end. Output is collected while the child runs, so a child that prints
// more than a pipe holds never blocks. The child runs in a process group of its own (see
// platform/process_run.h). Returns 0 once the child has ended, or 1 when it could not be started
// (the reason is in the output).
int sys_run_captured(const std::vector<std::string>& argv, std::string_view input, CapturedRun& run);

// Copies a file or a folder with its content to the destination, replacing existing files and
// keeping modification times; missing folders on the way are created. When the destination is
// an existing folder the source is copied into it under its own name. Symbolic links are
// copied as links. A replaced file is written beside the old one and renamed over it, so a
// failure leaves the old file whole. 0 done, 1 failed (reason in *error); a stop (`stop` asked)
// ends it before the next file or block as a failure, with no part of the file in hand left.
int sys_shell_copy(const std::string& from, const std::string& to, std::string* error = nullptr,
                   const StopRequest* stop = nullptr);
// The same for the entry `name` of a folder held open (a name its listing gave, taken as it is: a '\' in it is
// part of the name): the destination is a user-written local name as above.
int sys_shell_copy_entry(const LocalFolder& from_folder, const std::string& name, const std::string& to,
                         std::string* error = nullptr, const StopRequest* stop = nullptr);

}  // namespace engine
