// The engine context: what one script run (or automation object) keeps between its commands - start
// and current folders, connect settings, switches, duplicate-file rules, the options of the next
// synchronisation run, the transfer client - and the completion plumbing through which every
// operation reports back.
//
// Every handler passes its operation's own end (op_done, or the op_*_done of an operation with follow-up
// work) as completion, with an operation code and the context as owner. The end runs on the owner thread (the
// one that drains the transfer socket manager's completions), does its operation's follow-up work and hands the
// status on: to the script runtime's command_done, or to an automation call's completion hook.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/engine_log.h"
#include "base/records.h"
#include "base/stop_request.h"
#include "engine/api/client.h"
#include "engine/api/engine_run.h"

namespace engine {

struct TransferClient;
struct MailClient;
struct TlsContext;

// Operation codes: the handler that starts an operation passes one; its end receives it.
enum OpCode : int {
    OP_CONNECT = 1001,
    OP_FOLDER_QUERY = 1002,
    OP_SET_REMOTE_PATH = 1003,
    OP_SET_LOCAL_PATH = 1004,
    OP_DISCONNECT = 1005,
    OP_GET_REMOTE_LIST = 1006,
    OP_GET_LOCAL_LIST = 1007,
    OP_PASV = 1008,
    OP_RUN_PROGRAM = 1009,
    OP_RUN_GPG = 1010,
    OP_TRANSFER_TYPE = 1011,
    OP_DUPE_RULES = 1012,
    OP_TRANSFER = 1013,
    OP_MAKE_REMOTE_FOLDER = 1014,
    OP_MAKE_LOCAL_FOLDER = 1015,
    OP_DELETE_REMOTE = 1016,
    OP_DELETE_LOCAL = 1017,
    OP_RENAME_REMOTE = 1018,
    OP_RENAME_LOCAL = 1019,
    OP_MOVE_LOCAL = 1020,
    OP_COPY_LOCAL = 1021,
    OP_REGEX_MATCH = 1022,
    OP_WILDCARD_MATCH = 1023,
    OP_LOAD_PRIVATE_KEY = 1024,
    OP_LOAD_CERTIFICATE = 1025,
    OP_HTTP_PROXY = 1026,
    OP_NLST = 1027,
    OP_GET_TIMESTAMP = 1028,
    OP_GET_ENV_VAR = 1029,
    OP_REGEX_REPLACE = 1030,
    OP_GET_COMPUTER_NAME = 1031,
    OP_ARCHIVE = 1033,
    OP_WAIT_SECONDS = 1034,
    OP_CUSTOM_COMMAND = 1035,
    OP_MAIL_CREATE = 1036,
    OP_MAIL_SEND = 1037,
    OP_SCRIPT_COMMAND = 1038,
    OP_CD_AFTER_TRANSFER = 1039,
    OP_CD_AFTER_DELETE = 1040,
    OP_GET_MODTIME = 1041,
    OP_READ_REGISTRY = 1042,
    OP_MAIL_ADD_LINE = 1043,
    OP_MAIL_ADD_FILE = 1044,
    OP_SYNC_RUN = 1045,
    OP_GET_USER_NAME = 1046,
    OP_PGP_IMPORT = 1047,
    OP_PGP_EXPORT = 1048,
    OP_PGP_ENCRYPT = 1049,
    OP_PGP_DECRYPT = 1050,
    OP_LIST_COMPARE = 1051,
    OP_FORMAT_TIMESTAMP = 1052,
    OP_LIST_APPEND = 1053,
    OP_TIME_SKEW = 1055,
    OP_LOAD_LIST = 1056,
    OP_SAVE_LIST = 1057,
    OP_LIST_SORT = 1058,
    OP_COMPARE_RUN = 1059,
    OP_AUTOMATION_1061 = 1061,
    OP_ERROR_LIMIT = 1062,
    OP_PATTERN_DOWNLOAD_LIST = 10061,
    OP_PATTERN_DELETE_LIST = 10062,
    OP_DISABLE_SIZE_CHECK = 10121,
    OP_TRANSFER_NOTHING = 10131,
    OP_DELETE_NOTHING = 10161,
    OP_GET_SIZE = 10411,
    OP_FORMAT_FILENAME = 10521,
};

// Transfer types of the context.
constexpr uint32_t TRANSFER_TYPE_ASCII = 101;
constexpr uint32_t TRANSFER_TYPE_BINARY = 102;
constexpr uint32_t TRANSFER_TYPE_AUTO = 103;

// Receives the status of every command that completes (the script runtime's entry): (user, status).
using CommandDoneFn = void (*)(void* user, int status);

struct EngineContext {
    EngineContext() = default;
    EngineContext(const EngineContext&) = delete;
    EngineContext& operator=(const EngineContext&) = delete;

    int log_enabled = 1;
    LogCallback log_cb = nullptr;
    void* log_user = nullptr;

    std::string start_local_folder;    // written by the host before a run
    std::string start_remote_folder;   // assumed when the server's folder cannot be asked
    std::string current_local_folder;  // relative local names resolve against it
    std::string current_remote_folder;
    // The file of the folder event that started the run (eng_set_event_file): the text that names it, the watched
    // folder (a user-written path) and its names below it, each taken as it is. An empty text: none.
    struct EventFile {
        std::string absolute, relative;
        std::string folder;
        std::vector<std::string> names;
    } event_file;

    std::string ssh_key_file, ssh_key_passphrase;  // pkeyload
    std::string proxy_host;                        // proxyhttp; empty: no proxy
    uint32_t proxy_port = 0;
    std::string proxy_user, proxy_password;
    std::string client_key_file, client_certificate_file, client_key_passphrase;  // certload
    // The certificate and key of certload, loaded by the first FTPS connect after it and given to every later
    // FTPS client of this context (never to the process); the passphrase is wiped once they are loaded.
    std::shared_ptr<TlsContext> client_tls;

    // What a new client of this context starts with (pasv, nlst, settransfertype): kept by the session of the
    // client there is, as the same values.
    bool passive = true;
    bool name_list = false;
    TransferMode transfer_mode = TransferMode::Auto;
    DupeRules download_rules;
    DupeRules upload_rules;
    std::string rename_extension;  // empty: ".fbak"
    int remote_folder_unknown = 0;

    // Where the pending operation leaves its result (owned by the caller).
    ItemList* listing_result = nullptr;
    ItemList* compare_results[4] = {};  // source only, destination only, different, identical

    FileEntryList remote_listing;  // what the pending remote listing gathers

    CommandDoneFn command_done = nullptr;  // installed by the script run
    void* command_done_user = nullptr;

    TransferClient* client = nullptr;  // owned
    OwnerWakeFn owner_wake = nullptr;
    void* owner_wake_user = nullptr;
    uint32_t idle_limit = 0;  // passed to new clients; 0: the socket layer's default time limits
    OwnerWakeFn mail_wake = nullptr;
    void* mail_wake_user = nullptr;
    MailClient* mail = nullptr;  // owned; sends with mail_wake as its wake
    // The host's stop of local work (eng_set_stop_fd): waits, local copies, moves and deletes and programs end
    // as failures once it is asked. The owner thread waits for local work, so the host's own loop cannot serve a
    // stop meanwhile: this descriptor reaches it from the thread that receives the stop.
    StopRequest stop;
    // The host's early end of waits (the debugger's Break): a wait ends at once, as done.
    StopRequest wait_end;

    SyncOptions sync_options;
    int last_status = -1;
    // When set, a completion calls this instead of the script callback (automation calls).
    std::function<void(int status)> completion_event;
};

// Fills every field with its default, counts the context and creates its transfer client (protocol
// 100 as a placeholder) and its mail client. Returns the context.
EngineContext* eng_init(EngineContext* ctx, LogCallback log_cb, void* log_user, OwnerWakeFn owner_wake,
                        void* owner_wake_user, OwnerWakeFn mail_wake, void* mail_wake_user);
// Destroys the clients and frees the lists of the sync options. No operation may be pending.
void eng_destroy(EngineContext* ctx);
// Prepares a new run: current folders := start folders; key, proxy, certificate settings and the
// rename extension emptied. Switches, rules and sync options stay.
void eng_reset(EngineContext* ctx);
// Number of live contexts in the process.
int eng_live_count();

// Sorts the entries of a compare run by their compare bits into the context's four compare result
// lists (source only, destination only, different, identical). Each item takes the entry's name (the
// run names it by its path below the root of its side), its full path and its type. Entries with other
// bits are skipped.
void eng_fill_compare_results(EngineContext& ctx, const FileEntryList& compare);

// The entries that the last synchronisation, backup or compare run of the context's transfer client
// left, each with its compare bits (null without a client); emptied by the next run or connect.
const FileEntryList* eng_compare_entries(const EngineContext& ctx);

// The ends of the operations (OpCompletionFn, owner = the context; always 0): where an operation's StepResult
// becomes the number its caller sees (status_of). Each stores that number as the context's last status, does its
// follow-up work and hands the number on to the script or the automation hook.
// Every operation with nothing to follow up.
int op_done(int op_code, void* owner, StepResult status);
// A connect: then the folder query (or the connect's own answer to it), which sets the current folders.
int op_connect_done(int op_code, void* owner, StepResult status);
// A change of the remote folder: the context takes the client's new folder.
int op_remote_path_done(int op_code, void* owner, StepResult status);
// A transfer (OP_TRANSFER) or remote delete: back into the script's remote folder when the client left it.
int op_transfer_done(int op_code, void* owner, StepResult status);
// A remote listing for the script: its entries become the list items.
int op_remote_list_done(int op_code, void* owner, StepResult status);
// A download or delete by pattern, from the listing it starts with to the selection: made by the command's
// handler and handed as the owner of the listing's completion (op_pattern_list_done), which frees it.
struct PatternWork {
    EngineContext* ctx = nullptr;
    bool folders = false;  // the pattern selects folders, else files
    std::string pattern{};
    std::string local_name{};  // download: the local name of the first entry selected; empty: its own name
    int verify = 0;            // download: the hash kind the files are checked by, 0 none
};
// The listing of a pattern download (OP_PATTERN_DOWNLOAD_LIST) or delete (owner = its PatternWork): the selected
// entries' transfer or delete.
int op_pattern_list_done(int op_code, void* owner, StepResult status);
// A compare run: its entries sorted into the compare result lists.
int op_compare_done(int op_code, void* owner, StepResult status);
// Completes a command the executor carried out itself (code 1038): 0, or 1 when the client is busy
// or missing (nothing completes).
[[nodiscard]] int op_complete(EngineContext* ctx, int status);

// True while an operation of the context's transfer client is pending.
bool eng_busy(const EngineContext& ctx);
// Posts the status of local work (0, or a failure) with an operation code through the context's client to the
// operation's end, as the result it stands for (step_result): 0, or 1 (busy or no client).
[[nodiscard]] int eng_post(EngineContext& ctx, int op_code, int status, OpCompletionFn done = op_done);
// A log line of the context (whole line; only while log_enabled and a callback is set).
void eng_log(const EngineContext& ctx, int category, const char* format, ...) __attribute__((format(printf, 3, 4)));

// A remote name made absolute against the current remote folder; false, with the reason logged, when it
// would be too long. The name of the folder event's file below the watched folder (the text of FMEVENT_FILE) goes
// below the current remote folder with its names as the event gave them (a '\' in one stays part of it).
[[nodiscard]] bool eng_remote_path(const EngineContext& ctx, std::string& name);
// A user-written local name made absolute against the current local folder, with "." and ".."
// resolved; false when it would be too long or stays relative (no current folder). The file of the folder event
// (the text of FMEVENT_ABSFILE, or of FMEVENT_FILE while the watched folder is the current one) gives its path with
// its names as the event gave them: a '\' in them stays part of a name.
[[nodiscard]] bool eng_local_path(const EngineContext& ctx, std::string& name);
// For the file of the folder event (as eng_local_path tells it), its folder held open: the watched folder opened by
// its path, each folder below it entered by its name without following a link. Null for any other name, and (with
// the reason in *error) when a folder on the way cannot be entered.
std::shared_ptr<const LocalFolder> eng_event_folder(const EngineContext& ctx, const std::string& name,
                                                    std::string* error);
// A name taken from the other side made a path inside the current folder of this side (path_make_local_inside,
// path_make_remote_inside): the local path of a download that names no local file, the remote path of an upload
// that names no remote file. The event's file keeps its names as they are. False, with the reason logged as an
// error, when it would lie outside the folder or be too long.
[[nodiscard]] bool eng_local_path_inside(const EngineContext& ctx, std::string& name);
[[nodiscard]] bool eng_remote_path_inside(const EngineContext& ctx, std::string& name);

}  // namespace engine
