// The shell's own transfer client and its synchronous operations: each wrapper starts one engine operation and
// drains the transfer client's completions on the main thread until it has ended, so that the command files
// (and the shell) run one command after the other.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "base/file_object.h"
#include "engine/api/client.h"
#include "engine/api/owner_wake.h"
#include "engine/api/protocol.h"

namespace engine {
struct TransferClient;
}

namespace console {

struct ShellState {
    engine::TransferClient* client = nullptr;
    engine::OwnerWake owner;  // the client's wake-ups
    bool op_done = false;     // the operation started last has completed
    int status = 0;           // of the last completed operation
    bool connected = false;
    bool verbose = true;
    bool no_prompt = false;
    // Where answers and command lines come from: the command file, or the standard input when there is none.
    std::unique_ptr<engine::FileObject> command_file;
    bool end_of_input = false;
    // Whether the connect started last asked for the user name and for the password.
    bool asked_user = false;
    bool asked_password = false;
};

ShellState& con_shell();

// Creates the shell's client for a protocol id; its local folder is the working folder. 0, or 1 when the
// client cannot be created.
int con_session_create(engine::Protocol protocol_id, bool passive, bool name_list);
// Replaces the client by one for another protocol, keeping the local folder and the PASV setting.
void con_session_switch_mode(engine::Protocol protocol_id);
void con_session_destroy();

// Reads the next line, whole, from the command file or the standard input. At the end of the input the line
// is empty and end_of_input is set.
void con_read_line(std::string& line);

// The synchronous wrappers: the operation's status (0 success); 1 at once when the client is missing or busy.
int con_sync_connect(const std::string& host, int port);
int con_sync_disconnect();
int con_sync_cd(const std::string& folder);
int con_sync_pwd(std::string& folder);
int con_sync_mkdir(const std::string& name);
int con_sync_rename(const std::string& old_name, const std::string& new_name);
int con_sync_quote(const std::string& command_line);
// Single-file transfers: a name beginning with '/' is a path, any other is taken in the current folder of its
// side. Downloads and uploads overwrite what is there; put_append resumes (appends to) the remote file.
int con_sync_get(const std::string& remote, const std::string& local);
int con_sync_put(const std::string& local, const std::string& remote);
int con_sync_put_append(const std::string& local, const std::string& remote);
// Deletes a remote file, or a remote folder with everything in it.
int con_sync_delete(const std::string& name);
int con_sync_rmdir(const std::string& name);
// Lists the current remote folder: the entries' names (folders too, or files and links only) in listing order.
int con_sync_remote_names(std::vector<std::string>& names, bool with_folders);
// The names of the files in the current local folder.
int con_local_matches(std::vector<std::string>& names);
// Local folder (no engine operation): changes only to an existing folder.
void con_sync_lcd(const std::string& folder);
std::string con_get_local_dir();
// A local name made absolute against the shell's local folder.
std::string con_local_path(const std::string& name);
// The protocol of the shell's client (FTP when there is none).
engine::Protocol con_protocol();
// The transfer mode of the shell's client.
void con_set_transfer_mode(engine::TransferMode mode);

}  // namespace console
