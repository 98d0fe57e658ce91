#include "consolesource/shell_session.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "consolesource/console_output.h"
#include "consolesource/stop_signals.h"
#include "consolesource/terminal_echo.h"
#include "engine/api/client.h"

namespace console {

namespace {

// The end of an operation: its number is what the shell's commands see.
int on_op_complete(int /*op_code*/, void* owner, engine::StepResult status) {
    auto* shell = static_cast<ShellState*>(owner);
    shell->status = engine::status_of(status);
    shell->op_done = true;
    return 0;
}

std::string working_folder() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}

engine::TransferClient* make_client(ShellState& shell, engine::Protocol protocol_id) {
    return engine::client_create(con_log_sink, nullptr, engine::OwnerWake::wake_transfer, &shell.owner, protocol_id, 0);
}

// Waits until the operation started last has completed and returns its status.
int wait_op(ShellState& shell) {
    // A stop fails the operation in hand; the command loop decides what follows.
    con_wait_owner(
        shell.owner, [&shell] { return shell.op_done; }, [&shell] { engine::client_interrupt(shell.client); });
    return shell.status;
}

// Runs a starter that returns 0 (started) or 1 (refused: nothing will complete).
template <typename Start>
int sync_op(Start start) {
    ShellState& shell = con_shell();
    // Once a stop is pending, the command in hand starts nothing more.
    if (!shell.client || con_stop_pending() != 0) return 1;
    shell.op_done = false;
    if (start(shell.client, &shell) != 0) return 1;
    return wait_op(shell);
}

// The shell's answers to the connect steps' questions (called on a socket worker thread while the main thread
// waits for the connect): the user name and the password come from the next lines of the input.
void interact(int kind, std::string& text, int /*flag*/) {
    ShellState& shell = con_shell();
    if (kind == engine::INTERACT_GREETING) {
        // The FTP client logs every reply line it receives, its greeting among them; the SFTP client's
        // greeting reaches the console only here. Verbose off (-v) keeps it quiet.
        if (!shell.verbose || con_protocol() != engine::PROTO_SFTP) return;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() > 1) con_print(line, LOG_RECEIVED);
            at = end + 1;
        }
    } else if (kind == engine::INTERACT_USER) {
        shell.asked_user = true;
        con_print("User: ", LOG_INFO, false);
        con_read_line(text);
    } else if (kind == engine::INTERACT_PASSWORD) {
        shell.asked_password = true;
        con_print("Password: ", LOG_INFO, false);
        if (shell.command_file) {
            con_read_line(text);
        } else {
            EchoOff quiet;  // typed at the console: not shown
            con_read_line(text);
        }
        con_print("", LOG_INFO, true);
    }
}

}  // namespace

ShellState& con_shell() {
    static ShellState shell;
    return shell;
}

int con_session_create(engine::Protocol protocol_id, bool passive, bool name_list) {
    ShellState& shell = con_shell();
    shell.connected = false;
    shell.status = 0;
    shell.client = make_client(shell, protocol_id);
    if (!shell.client) return 1;
    // The folder the program runs in; should it have gone, names are taken relative to it all the same.
    static_cast<void>(engine::client_local_chdir(shell.client, working_folder()));
    if (!passive) engine::client_set_passive(shell.client, false);
    if (!name_list) engine::client_set_name_list(shell.client, false);
    return 0;
}

void con_session_switch_mode(engine::Protocol protocol_id) {
    ShellState& shell = con_shell();
    bool passive = shell.client ? engine::client_passive(shell.client) : true;
    std::string local = shell.client ? engine::client_local_folder(shell.client) : std::string();
    if (shell.client) engine::client_destroy(shell.client);
    // The old client's connection ends with it.
    shell.connected = false;
    shell.client = make_client(shell, protocol_id);
    if (!shell.client) return;
    static_cast<void>(engine::client_local_chdir(shell.client, local.empty() ? working_folder() : local));
    engine::client_set_passive(shell.client, passive);
}

void con_session_destroy() {
    ShellState& shell = con_shell();
    if (shell.client) engine::client_destroy(shell.client);
    shell.client = nullptr;
    shell.connected = false;
    if (shell.command_file) engine::file_destroy(*shell.command_file);
    shell.command_file.reset();
}

void con_read_line(std::string& line) {
    ShellState& shell = con_shell();
    line.clear();
    if (shell.end_of_input) return;
    if (shell.command_file) {
        // The whole line, however long: a line is never cut, nor its rest read as a further line.
        char buf[1024];
        for (;;) {
            std::int64_t n = engine::file_read_line(*shell.command_file, buf, sizeof buf);
            if (n <= 0) {
                if (line.empty()) shell.end_of_input = true;
                return;
            }
            size_t stored = std::char_traits<char>::length(buf);
            line.append(buf, stored);
            // Done when the line end was taken, or when the file ended before the buffer was full.
            if (static_cast<size_t>(n) > stored || stored + 1 < sizeof buf) return;
        }
    }
    // The console, one character at a time; the end of the input ends the shell. A stop (stop_signals.h) ends
    // the line where it is: what was typed of it is dropped. The wait for a key is the client's wait: a
    // connection idle at the prompt answers its server meanwhile (an SSH server's keep-alive).
    for (;;) {
        if (con_stop_pending() != 0) {
            line.clear();
            return;
        }
        bool typed = false;
        engine::OwnerWaitLimits limits;
        limits.watch.push_back({STDIN_FILENO, [&typed] { typed = true; }});
        if (con_stop_fd() >= 0)
            limits.watch.push_back({con_stop_fd(), [] {
                                        eventfd_t taken;
                                        eventfd_read(con_stop_fd(), &taken);
                                    }});
        shell.owner.wait([&typed] { return typed || con_stop_pending() != 0; }, limits);
        if (!typed) continue;
        char c = 0;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (line.empty()) shell.end_of_input = true;
            return;
        }
        if (c == '\n') return;
        if (c == '\r') continue;  // LF ends the line: CR LF input gives one line, not an extra empty one
        line += c;
    }
}

int con_sync_connect(const std::string& host, int port) {
    con_shell().asked_user = con_shell().asked_password = false;
    int status = sync_op([&](engine::TransferClient* c, ShellState* owner) {
        return engine::client_connect(
            c, {on_op_complete, 0, owner},
            {.host = host, .port = port, .user = "", .password = "", .interaction = interact});
    });
    if (status == 0) con_shell().connected = true;
    return status;
}

int con_sync_disconnect() {
    int status = sync_op([](engine::TransferClient* c, ShellState* owner) {
        return engine::client_disconnect(c, {on_op_complete, 0, owner});
    });
    con_shell().connected = false;
    return status;
}

int con_sync_cd(const std::string& folder) {
    return sync_op([&](engine::TransferClient* c, ShellState* owner) {
        return engine::client_cd(c, {on_op_complete, 0, owner}, folder);
    });
}

int con_sync_pwd(std::string& folder) {
    int status = sync_op([](engine::TransferClient* c, ShellState* owner) {
        return engine::client_pwd(c, {on_op_complete, 0, owner});
    });
    ShellState& shell = con_shell();
    folder = status == 0 && shell.client ? engine::client_remote_folder(shell.client) : std::string();
    return status;
}

int con_sync_mkdir(const std::string& name) {
    return sync_op([&](engine::TransferClient* c, ShellState* owner) {
        return engine::client_mkdir(c, {on_op_complete, 0, owner}, name);
    });
}

int con_sync_rename(const std::string& old_name, const std::string& new_name) {
    return sync_op([&](engine::TransferClient* c, ShellState* owner) {
        return engine::client_rename(c, {on_op_complete, 0, owner}, {.from = old_name, .to = new_name});
    });
}

int con_sync_quote(const std::string& command_line) {
    return sync_op([&](engine::TransferClient* c, ShellState* owner) {
        return engine::client_custom_command(c, {on_op_complete, 0, owner}, command_line);
    });
}

namespace {

// Transfers and deletes change into the folders they work in: the shell's remote folder stays where it was.
int keep_remote_folder(ShellState& shell, const std::string& folder, int status) {
    if (shell.client && !folder.empty() && engine::client_remote_folder(shell.client) != folder) {
        int back = sync_op([&](engine::TransferClient* c, ShellState* owner) {
            return engine::client_cd(c, {on_op_complete, 0, owner}, folder);
        });
        if (status == 0) status = back;
    }
    return status;
}

int transfer_one(engine::TransferDirection direction, const std::string& local, const std::string& remote,
                 int upload_action) {
    ShellState& shell = con_shell();
    if (!shell.client) return 1;
    engine::TransferPairList pairs;
    engine::TransferPair* p = engine::list_append_pair(pairs);
    p->direction = direction;
    p->local.full_path = engine::client_local_path(shell.client, local);
    p->local.name = p->local.full_path.substr(p->local.full_path.rfind('/') + 1);
    p->remote.full_path = engine::client_remote_path(shell.client, remote);
    p->remote.name = p->remote.full_path.substr(p->remote.full_path.rfind('/') + 1);
    p->local.type = p->remote.type = engine::ENTRY_FILE;
    engine::DupeRules download;  // by size; overwrite whatever the sizes
    engine::DupeRules upload;
    upload.if_smaller = upload.if_same = upload.if_larger = upload_action;
    const std::string folder = engine::client_remote_folder(shell.client);
    int status = sync_op([&](engine::TransferClient* c, ShellState* owner) {
        return engine::client_start_transfer(c, {on_op_complete, 0, owner}, pairs,
                                             {.download = download, .upload = upload});
    });
    engine::list_free_pairs(pairs);
    return keep_remote_folder(shell, folder, status);
}

int delete_one(const std::string& name, int type) {
    ShellState& shell = con_shell();
    if (!shell.client) return 1;
    engine::FileEntryList entries;
    engine::FileEntry* e = engine::list_append_entry(entries);
    e->full_path = engine::client_remote_path(shell.client, name);
    e->name = e->full_path.substr(e->full_path.rfind('/') + 1);
    e->type = type;
    const std::string folder = engine::client_remote_folder(shell.client);
    int status = sync_op([&](engine::TransferClient* c, ShellState* owner) {
        return engine::client_start_delete(c, {on_op_complete, 0, owner}, entries);
    });
    engine::list_free_entries(entries);
    return keep_remote_folder(shell, folder, status);
}

}  // namespace

int con_sync_get(const std::string& remote, const std::string& local) {
    return transfer_one(engine::TransferDirection::Download, local, remote, engine::DUPE_OVERWRITE);
}

int con_sync_put(const std::string& local, const std::string& remote) {
    return transfer_one(engine::TransferDirection::Upload, local, remote, engine::DUPE_OVERWRITE);
}

int con_sync_put_append(const std::string& local, const std::string& remote) {
    return transfer_one(engine::TransferDirection::Upload, local, remote, engine::DUPE_RESUME);
}

int con_sync_delete(const std::string& name) { return delete_one(name, engine::ENTRY_FILE); }

int con_sync_rmdir(const std::string& name) { return delete_one(name, engine::ENTRY_FOLDER); }

int con_sync_remote_names(std::vector<std::string>& names, bool with_folders) {
    engine::FileEntryList entries;
    int status = sync_op([&](engine::TransferClient* c, ShellState* owner) {
        return engine::client_list_folder(c, {on_op_complete, 0, owner}, &entries);
    });
    if (status == 0)
        for (const engine::FileEntry* e = entries.first; e; e = e->next)
            if (with_folders || e->type != engine::ENTRY_FOLDER) names.push_back(e->name);
    engine::list_free_entries(entries);
    return status;
}

int con_local_matches(std::vector<std::string>& names) {
    ShellState& shell = con_shell();
    if (!shell.client) return 1;
    engine::FileEntryList entries;
    int status = engine::client_local_list(shell.client, entries);
    for (const engine::FileEntry* e = entries.first; e; e = e->next)
        if (e->type != engine::ENTRY_FOLDER) names.push_back(e->name);
    engine::list_free_entries(entries);
    return status;
}

void con_sync_lcd(const std::string& folder) {
    ShellState& shell = con_shell();
    // A folder that does not exist leaves the local folder as it was; the shell shows which it is.
    if (shell.client) static_cast<void>(engine::client_local_chdir(shell.client, folder));
}

std::string con_get_local_dir() {
    ShellState& shell = con_shell();
    return shell.client ? engine::client_local_folder(shell.client) : std::string();
}

std::string con_local_path(const std::string& name) {
    ShellState& shell = con_shell();
    return shell.client ? engine::client_local_path(shell.client, name) : name;
}

engine::Protocol con_protocol() {
    ShellState& shell = con_shell();
    return shell.client ? engine::client_protocol(shell.client) : engine::PROTO_FTP;
}

void con_set_transfer_mode(engine::TransferMode mode) {
    ShellState& shell = con_shell();
    if (shell.client) engine::client_set_transfer_mode(shell.client, mode);
}

}  // namespace console
