// Who could read the file of a folder event, for a run that reads it with more rights than they have.
//
// An account that may add files to a watched folder can move into it a file it cannot read: root's copy of a
// file only root may read, made into that account's folder, is one. A task that runs as the service's own
// account (root) would read it for them. Such a run takes a file of root's (or of the service's account) only
// when every account that may add files to its folder could read it.
#pragma once

#include <string>

#include "schedsource/sched_context.h"

namespace sched {

// At the start of a triggered run: true when the run does not run as the service's own account, is no added or
// modified file's, its file is gone, or is a file the accounts that may add files to its folder could read (above).
// False, with the reason naming the file and who could not read it in *why, when the run must not start, and in
// *error the error number where the file could not be examined (0 where it was examined and is refused).
bool trig_run_file_readable(const RunRecord& r, std::string* why, int* error = nullptr);

}  // namespace sched
