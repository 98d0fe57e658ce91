// Who could read the file of a folder event, for a run that reads it with more rights than they have.
//
// An account that may add files to a watched folder, or to a folder below it, can move into it a file it cannot
// read: root's copy of a file only root may read, made into that account's folder, is one; so is root's copy of a
// folder made into it, whose files stay root's. A task that runs as the service's own account (root) would read it
// for them. Such a run takes a file of root's (or of the service's account) only when every account that may add
// files to a folder on its way from the watched folder down to it could read it. The run is handed the very file
// that was checked, held open, for the task (platform/checked_file.h): a file renamed over its name afterwards is
// not the one it reads.
#pragma once

#include <string>

#include "platform/unique_fd.h"
#include "schedsource/sched_context.h"

namespace sched {

// At the start of a triggered run: true when the run does not run as the service's own account or is no added or
// modified file's; or when its file, reached from the watched folder through no link, is still the file its folder
// event saw (device, inode and birth time) and one that the accounts that may add files to a folder on its way could
// read (above): then, with `held`, the file open for reading (close-on-exec) in *held. False, with the reason naming
// the file (and who could not read it) in *why, when the run must not start, and in *error the error number where
// the file could not be examined (0 where it was examined and is refused).
bool trig_run_file_readable(const RunRecord& r, std::string* why, int* error = nullptr, UniqueFd* held = nullptr);

}  // namespace sched
