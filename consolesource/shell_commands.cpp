#include "consolesource/shell_commands.h"

#include <signal.h>
#include <strings.h>

#include "base/file_object.h"
#include "base/paths.h"
#include "base/text_util.h"
#include "base/wildcard.h"
#include "consolesource/console_output.h"
#include "consolesource/local_command.h"
#include "consolesource/shell_session.h"
#include "consolesource/stop_signals.h"
#include "engine/api/client.h"

namespace console {

namespace {

enum Code {
    OPEN = 1,
    BYE = 2,
    GET = 3,
    RECV = 4,
    PUT = 5,
    SEND = 6,
    DIR = 7,
    MKDIR = 8,
    RMDIR = 9,
    RENAME = 10,
    CD = 11,
    PWD = 12,
    LCD = 13,
    DELETE = 14,
    DISCONNECT = 15,
    LS = 16,
    CLOSE = 19,
    QUIT = 20,
    MGET = 21,
    MPUT = 22,
    MDELETE = 23,
    APPEND = 25,
    ASCII = 29,
    BINARY = 30,
    QUOTE = 31,
    LITERAL = 32,
    TYPE = 39,
    MODE_FTPS = 42,
    MODE_SFTP = 43,
    MODE_FTPS_IMPLICIT = 44,
    MODE_FTPS_CLEAR_DATA = 45,
    MODE_FTP = 46,
    LPWD = 47,
};

struct CommandWord {
    const char* word;
    int code;
};

const CommandWord kCommandWords[] = {
    {"open", 1},    {"bye", 2},     {"get", 3},         {"recv", 4},      {"put", 5},      {"send", 6},
    {"dir", 7},     {"mkdir", 8},   {"rmdir", 9},       {"rename", 10},   {"cd", 11},      {"pwd", 12},
    {"lcd", 13},    {"delete", 14}, {"disconnect", 15}, {"ls", 16},       {"mls", 17},     {"mdir", 18},
    {"close", 19},  {"quit", 20},   {"mget", 21},       {"mput", 22},     {"mdelete", 23}, {"user", 24},
    {"append", 25}, {"status", 26}, {"help", 27},       {"?", 28},        {"ascii", 29},   {"binary", 30},
    {"bin", 30},    {"quote", 31},  {"literal", 32},    {"bell", 33},     {"glob", 34},    {"debug", 35},
    {"prompt", 36}, {"hash", 37},   {"verbose", 38},    {"type", 39},     {"trace", 40},   {"remotehelp", 41},
    {"ssl", 42},    {"ftps", 42},   {"ftpse", 42},      {"ssh", 43},      {"sftp", 43},    {"ssli", 44},
    {"ftpsi", 44},  {"sslc", 45},   {"ftpsc", 45},      {"nosecure", 46}, {"lpwd", 47},
};

std::string word_at(const std::vector<std::string>& words, size_t i) { return i < words.size() ? words[i] : ""; }

// Prints a question (no line end) and reads its answer from the input.
std::string ask(const std::string& question) {
    con_print(question, LOG_INFO, false);
    std::string answer;
    con_read_line(answer);
    return answer;
}

// The name a file given by a path keeps on the other side, as command-line FTP and SFTP clients store it: its last
// component (a '\' written here reads as '/'), in the current folder there. Empty when the path ends in no name.
std::string last_name(const std::string& path) {
    std::string name = path;
    while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
    const std::size_t cut = name.find_last_of("/\\");
    if (cut != std::string::npos) name.erase(0, cut + 1);
    return name == "." || name == ".." ? std::string() : name;
}

bool require_connection() {
    if (con_shell().connected) return true;
    con_print("Not Connected", LOG_WARNING);
    return false;
}

int default_port(engine::Protocol protocol_id) {
    if (protocol_id == engine::PROTO_FTPS_IMPLICIT) return 990;
    if (protocol_id == engine::PROTO_SFTP) return 22;
    return 21;
}

// In a command file the lines after an open answer its login questions. An open that did not ask them (it
// found a connection, or failed before the login) still takes those lines, so that a user name or password
// never runs as a command, nor shows in "... is an invalid command".
void skip_unasked_login_answers() {
    ShellState& shell = con_shell();
    if (!shell.command_file) return;
    std::string unused;
    if (!shell.asked_user) con_read_line(unused);
    if (!shell.asked_password) con_read_line(unused);
}

int open_command(const std::vector<std::string>& words) {
    ShellState& shell = con_shell();
    if (shell.connected) {
        con_print("Already connected. Disconnect from the server first", LOG_WARNING);
        shell.asked_user = shell.asked_password = false;
        skip_unasked_login_answers();
        return 1;
    }
    std::string host = words.size() > 1 ? words[1] : ask("To: ");
    int port = words.size() > 2 ? std::atoi(words[2].c_str()) : default_port(con_protocol());
    int status = con_sync_connect(host, port);
    if (status != 0) {
        con_print("Connection failed. Could not establish connection to server.", LOG_WARNING);
        skip_unasked_login_answers();
    }
    return status;
}

int switch_mode(engine::Protocol protocol_id) {
    con_session_switch_mode(protocol_id);
    con_print(con_mode_line(protocol_id), LOG_INFO);
    return con_shell().client ? 0 : 1;
}

int set_transfer_mode(engine::TransferMode mode) {
    con_set_transfer_mode(mode);
    return 0;
}

// dir / ls: every name of the current remote folder on the console (or in the log) and, when a local file is
// named, into that file with CR LF line ends.
int dir_command(const std::string& local_file) {
    std::vector<std::string> names;
    int status = con_sync_remote_names(names, true);
    if (status != 0) return status;
    engine::FileObject file;
    bool to_file = false;
    if (!local_file.empty()) {
        std::string path = con_local_path(local_file);
        engine::file_init(file, path);
        to_file = engine::file_open(file, engine::FILE_MODE_WRITE) == 0;
        if (!to_file) con_print("Could not write the listing to " + path, LOG_ERROR);
    }
    for (const std::string& name : names) {
        con_print(name, LOG_INFO);
        if (to_file) engine::file_write_line(file, name);
    }
    engine::file_destroy(file);
    return to_file || local_file.empty() ? 0 : 1;
}

// mget / mput: every file of the remote (local) folder that matches a pattern, once per matching pattern,
// after a yes from the input unless prompts are off.
int multi_transfer(bool download, const std::vector<std::string>& words) {
    ShellState& shell = con_shell();
    std::vector<std::string> patterns(words.begin() + 1, words.end());
    const bool typed = patterns.empty();
    if (typed) {
        engine::SplitList fields;
        engine::text_split(ask(download ? "Files to download: " : "Files to upload: "), fields, ' ');
        for (const auto& f : fields.fields) patterns.push_back(f.text);
    }
    std::vector<std::string> names;
    if ((download ? con_sync_remote_names(names, false) : con_local_matches(names)) != 0) return 1;
    const std::string verb = download ? "Download " : "Upload ";
    int failures = 0;
    for (const std::string& pattern : patterns)
        for (const std::string& name : names) {
            if (!engine::wild_match(name, pattern)) continue;
            if (!engine::path_is_safe_component(name)) {
                con_print("Skipping unsafe name " + name, LOG_WARNING);
                continue;
            }
            if (shell.no_prompt) {
                con_print(verb + name + (!download && !typed ? " (y/n)? [y]: y\n" : " (y/n)? [n]: y\n"), LOG_INFO,
                          false);
            } else {
                std::string answer = ask(verb + name + " (y/n)? [n]: ");
                if (answer.empty() || answer[0] == 'n' || answer[0] == 'N') continue;
            }
            int status = download ? con_sync_get(name, name) : con_sync_put(name, name);
            if (status != 0) {
                con_print(download ? "Failed to download file" : "Failed to upload file", LOG_WARNING);
                ++failures;
            }
        }
    return failures > 0 ? 1 : 0;
}

}  // namespace

int con_shell_command_code(const std::string& word) {
    for (const CommandWord& c : kCommandWords)
        if (strcasecmp(word.c_str(), c.word) == 0) return c.code;
    return 0;
}

std::vector<std::string> con_shell_split(const std::string& line) {
    std::vector<std::string> words;
    std::string current;
    for (char c : line) {
        if (c == ' ') {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

std::string con_mode_line(engine::Protocol protocol_id) {
    switch (protocol_id) {
        case engine::PROTO_SFTP: return "Current Mode: SFTP (SSH)";
        case engine::PROTO_FTPS_EXPLICIT: return "Current Mode: FTPS Explicit (SSL)";
        case engine::PROTO_FTPS_EXPLICIT_CLEAR_DATA: return "Current Mode: FTPS Ctrl only (SSL)";
        case engine::PROTO_FTPS_IMPLICIT: return "Current Mode: FTPS Implicit (SSL)";
        default: return "Current Mode: FTP (no security)";
    }
}

int con_shell_run_line(const std::string& line) { return con_shell_execute(con_shell_split(line)); }

int con_shell_execute(const std::vector<std::string>& words) {
    if (words.empty() || words[0].empty()) return 1;
    ShellState& shell = con_shell();
    const int code = con_shell_command_code(words[0]);
    switch (code) {
        case OPEN: return open_command(words);
        case BYE:
        case QUIT: return shell.connected ? con_sync_disconnect() : 0;
        case LCD:
        case LPWD:
            if (code == LCD && words.size() > 1) con_sync_lcd(words[1]);
            con_print("Local directory is " + con_get_local_dir(), LOG_INFO);
            return 0;
        case MODE_FTPS: return switch_mode(engine::PROTO_FTPS_EXPLICIT);
        case MODE_SFTP: return switch_mode(engine::PROTO_SFTP);
        case MODE_FTPS_IMPLICIT: return switch_mode(engine::PROTO_FTPS_IMPLICIT);
        case MODE_FTPS_CLEAR_DATA: return switch_mode(engine::PROTO_FTPS_EXPLICIT_CLEAR_DATA);
        case MODE_FTP: return switch_mode(engine::PROTO_FTP);
        case DISCONNECT:
        case CLOSE:
        case MKDIR:
        case RENAME:
        case CD:
        case PWD:
        case ASCII:
        case BINARY:
        case TYPE:
        case QUOTE:
        case LITERAL:
        case GET:
        case RECV:
        case PUT:
        case SEND:
        case APPEND:
        case DIR:
        case LS:
        case RMDIR:
        case DELETE:
        case MDELETE:
        case MGET:
        case MPUT: break;
        default: con_print(words[0] + " is an invalid command\n", LOG_WARNING); return 1;
    }
    if (!require_connection()) return 1;
    switch (code) {
        case DISCONNECT:
        case CLOSE: return con_sync_disconnect();
        case MKDIR: return con_sync_mkdir(words.size() > 1 ? words[1] : ask("Directory name: "));
        case RENAME: {
            std::string old_name = words.size() > 1 ? words[1] : ask("Old name: ");
            std::string new_name = words.size() > 2 ? words[2] : ask("New name: ");
            return con_sync_rename(old_name, new_name);
        }
        case CD: return con_sync_cd(words.size() > 1 ? words[1] : ask("Dir name: "));
        case PWD: {
            std::string folder;
            return con_sync_pwd(folder);
        }
        case ASCII: return set_transfer_mode(engine::TransferMode::Ascii);
        case BINARY: return set_transfer_mode(engine::TransferMode::Binary);
        case TYPE:
            return set_transfer_mode(words.size() < 2 || strcasecmp(words[1].c_str(), "ascii") == 0
                                         ? engine::TransferMode::Ascii
                                         : engine::TransferMode::Binary);
        case QUOTE:
        case LITERAL: {
            if (words.size() < 2) return con_sync_quote(ask("Command line to send: "));
            std::string text = words[1];
            for (size_t i = 2; i < words.size(); ++i) text += " " + words[i];
            engine::text_strip_quotes(text);
            return con_sync_quote(text);
        }
        case GET:
        case RECV: {
            std::string remote = words.size() > 1 ? words[1] : ask("File to download: ");
            std::string local = words.size() > 2 ? words[2] : last_name(remote);
            if (words.size() < 2) {
                std::string answer = ask("Local Name [" + local + "]: ");
                if (!answer.empty()) local = answer;
            }
            if (local.empty()) {
                con_print("No local name can be taken from " + remote, LOG_WARNING);
                con_print("Failed to download file", LOG_WARNING);
                return 1;
            }
            int status = con_sync_get(remote, local);
            if (status != 0) con_print("Failed to download file", LOG_WARNING);
            return status;
        }
        case PUT:
        case SEND:
        case APPEND: {
            std::string local = words.size() > 1 ? words[1] : ask("File to upload: ");
            std::string remote = words.size() > 2 ? words[2] : last_name(local);
            if (words.size() < 2) {
                std::string answer = ask("Remote Name [" + remote + "]: ");
                if (!answer.empty()) remote = answer;
            }
            if (remote.empty()) {
                con_print("No remote name can be taken from " + local, LOG_WARNING);
                con_print("Failed to upload file", LOG_WARNING);
                return 1;
            }
            int status = code == APPEND ? con_sync_put_append(local, remote) : con_sync_put(local, remote);
            if (status != 0) con_print("Failed to upload file", LOG_WARNING);
            return status;
        }
        case DIR:
        case LS: return dir_command(word_at(words, 1));
        case RMDIR: return con_sync_rmdir(words.size() > 1 ? words[1] : ask("Directory name: "));
        case DELETE: return con_sync_delete(words.size() > 1 ? words[1] : ask("Remote file: "));
        case MDELETE: {
            if (words.size() < 2) return con_sync_delete(ask("Remote file: "));
            int status = 0;
            for (size_t i = 1; i < words.size(); ++i) status = con_sync_delete(words[i]);
            return status;
        }
        case MGET:
        case MPUT: return multi_transfer(code == MGET, words);
        default: return 1;
    }
}

namespace {

void print_banner(engine::Protocol protocol_id) {
    for (const char* line : {" ", "Tarvo Mervask Command Line Utility (version 7.02)", " ",
                             "To enable SFTP,           type in sftp  or start program with -sftp ",
                             "To enable FTPS Explicit,  type in ftps  or start program with -ftps ",
                             "To enable FTPS Implicit,  type in ftpsi or start program with -ftpsi",
                             "To enable FTPS Ctrl only, type in ftpsc or start program with -ftpsc", " "})
        con_print(line, LOG_INFO);
    con_print(con_mode_line(protocol_id), LOG_INFO);
    con_print(" ", LOG_INFO);
}

bool begins_with(const std::string& line, const char* word) {
    return strncasecmp(line.c_str(), word, std::char_traits<char>::length(word)) == 0;
}

// After a command or a line that a stop (stop_signals.h) cut short: true when the run ends. The interactive shell
// goes on after SIGINT, as a shell does: the command failed (its connection may have gone with it), the line was
// dropped. Any other stop ends the run.
bool stop_ends_run(bool interactive) {
    const int signo = con_stop_pending();
    if (signo == 0) return false;
    con_stop_announce();
    if (!interactive || signo != SIGINT) return true;
    ShellState& shell = con_shell();
    shell.connected = shell.connected && shell.client && engine::client_connected(shell.client);
    con_stop_clear();
    return false;
}

// The loop of command files and of the interactive shell, from the optional first "open" to the end of the
// input or a line beginning with bye, quit or exit. Returns the number of lines that failed; *stopped is set
// when a stop ended the run.
int command_loop(const ConsoleOptions& options, bool interactive, bool* stopped) {
    ShellState& shell = con_shell();
    shell.verbose = options.verbose;
    shell.no_prompt = options.no_prompt;
    shell.end_of_input = false;
    int failures = 0;
    if (options.host_seen && con_shell_run_line("open " + options.host + " " + std::to_string(options.port)) != 0)
        ++failures;
    for (;;) {
        if (stop_ends_run(interactive)) {
            *stopped = true;
            ++failures;
            break;
        }
        if (interactive) con_print("tarvoftp> ", LOG_INFO, false);
        std::string line;
        con_read_line(line);
        if (con_stop_pending() != 0) {
            // The prompt's line is ended; what was typed of it is dropped.
            if (interactive) con_print("", LOG_INFO);
            continue;
        }
        if (shell.end_of_input) {
            // The prompt's line is ended, so that the shell the user returns to starts on a line of its own.
            if (interactive) con_print("", LOG_INFO);
            break;
        }
        if (begins_with(line, "bye") || begins_with(line, "quit") || begins_with(line, "exit")) {
            // "close" as the shell runs it: it says "Not Connected" when there is no connection; the run
            // ends here either way, and that is no failure.
            con_shell_run_line("close");
            break;
        }
        if (line.empty() || line.find_first_not_of(' ') == std::string::npos) continue;
        int status = 0;
        if (line[0] == '!')
            status = line.size() == 1 ? con_run_shell() : con_run_shell_command(line.substr(1));
        else
            status = con_shell_run_line(line);
        if (status != 0) ++failures;
    }
    return failures;
}

}  // namespace

int con_run_command_file(const ConsoleOptions& options) {
    ShellState& shell = con_shell();
    auto file = std::make_unique<engine::FileObject>();
    engine::file_init(*file, options.script_path);
    if (options.script_path.empty() || engine::file_open(*file, engine::FILE_MODE_READ) != 0) {
        const std::string& refused = file->last_reason;  // a link on the way that was not followed
        con_print("Error: Could not open script file " + options.script_path + (refused.empty() ? "" : ": " + refused),
                  LOG_ERROR);
        return 1;
    }
    shell.command_file = std::move(file);
    bool stopped = false;
    int failures = command_loop(options, false, &stopped);
    engine::file_destroy(*shell.command_file);
    shell.command_file.reset();
    return failures > 0 ? 1 : 0;
}

int con_run_interactive(const ConsoleOptions& options) {
    print_banner(con_protocol());
    bool stopped = false;
    command_loop(options, true, &stopped);
    return stopped ? 1 : 0;
}

}  // namespace console
