// The listing of the current remote folder: OPENDIR, READDIR until the end, CLOSE.
//
// Entries go to the target of the step's ListingCall (at its head with insert mode 1, else at its
// tail) with their name, the server's long listing text, their attributes, their full remote path
// and, when the call names a local folder, their local counterpart. "." and ".." are left out; a name
// that is not one plain component (empty, "..", or holding '/', '\' or NUL) is skipped with a
// warning and never becomes part of a path.
//
// Links: READDIR describes a link itself. Unless the listing keeps them as they are (deletes), each
// link is asked for its target with STAT: a link to a file lists as that file (its size and time);
// a link to a folder, to anything else or to nothing (dangling) stays a link (ENTRY_LINK), which
// transfers skip and deletes remove as a link. A dangling link is a warning, never a failure.
#pragma once
#include "engine/net/async_socket.h"

namespace engine {

// Finishes Ok when the listing reached the end of the folder, else Failed (a step without a ListingCall fails).
void sftp_step_list(AsyncSocket* socket);

}  // namespace engine
