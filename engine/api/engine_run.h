// The engine side of a script run, for the programs that host one (the console runner; later the
// automation library and the control panel). Part of the engine's public face (engine/api/): the host
// makes a context, hands it to the script runtime (script/engine_link.h), drains the completions
// whenever its wake callback has been called (the owner-wake helper, engine/api/owner_wake.h, does both) and
// frees the context when the run has ended.
#pragma once
#include <string>

#include "base/engine_log.h"

namespace engine {

struct EngineContext;

// A new engine context with its transfer client: relative local names start from `start_local_folder`;
// `start_remote_folder` is the remote folder assumed when the server's cannot be asked. `wake` is
// called on worker threads when a transfer step has finished, `mail_wake` when a mail step has.
[[nodiscard]] EngineContext* eng_create(LogCallback log_cb, void* log_user, OwnerWakeFn wake, void* wake_user,
                                        OwnerWakeFn mail_wake, void* mail_wake_user,
                                        const std::string& start_local_folder, const std::string& start_remote_folder);
// Stops the pending transfer-client operation and mail send of the context (client_interrupt,
// engine/api/client.h); owner thread.
void eng_interrupt(EngineContext* ctx);
// Gives the context a descriptor that becomes readable, and stays so, when the host wants the run stopped (-1:
// none; the host keeps it open while the context lives). Local work that keeps the owner thread - a wait, a local
// copy, move or delete, a program run - tests it and ends as a failure once it is readable, leaving no part of a
// file in hand; the host then ends the run as after eng_interrupt.
void eng_set_stop_fd(EngineContext* ctx, int fd);
// Destroys the context's clients and frees it. No operation may be pending.
void eng_free(EngineContext* ctx);
// The file of the folder event that started the run (a folder-triggered task): `absolute` is the text the script
// gets for it (FMEVENT_ABSFILE), `relative` its name below the watched folder (FMEVENT_FILE, '/' between the levels
// below it). Where the script names the file by that text, it is reached as the event named it: the watched
// folder by its path, each folder below it by its name without following a link, and its names as they are (a
// '\' in one is part of the name, not a separator). Nothing is set when `absolute` does not end with '/' and
// `relative`, or a level of `relative` is not one name.
void eng_set_event_file(EngineContext* ctx, const std::string& absolute, const std::string& relative);

}  // namespace engine
