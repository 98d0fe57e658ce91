// The commands on the service's data folder: where it is, and moving the task store, its backup
// and the service log to another base folder with the redirect file "tarvosched.redir".
//
// A redirect names a base folder; the data then lives in its subfolder "TarvoAutomation", which
// these commands create owned by root and the group "tarvo" (mode 2770), as the service trusts no
// other. A redirect takes effect when the service and the control panel next start.
#pragma once

#include <string>

namespace sched {

// getconfpath: prints "Full Conf Path: " (the data folder after the redirect) and "Base Conf
// Path: " (its parent). 0.
int conf_get_path();
// resetconfpath: deletes the redirect file. 0, or 1 when it cannot be deleted.
int conf_reset_path();
// setconfbasepath FOLDER (null: not given): writes the redirect to FOLDER. 0, or 1 when the folder
// is missing, unusable, or the redirect cannot be written.
int conf_set_base_path(const char* folder);
// transferconfdata FOLDER: copies the data folder in force (under the store lock) into
// FOLDER/TarvoAutomation, then writes the redirect as conf_set_base_path. 0, or 1 on failure (the
// redirect then stays as it was).
int conf_transfer_data(const char* folder);

}  // namespace sched
