// Connections, folders, transfers, deletes, renames and single requests: the commands that start the
// engine's connection and transfer handlers. Commands with a local and a remote side (ftpsetpath,
// ftpmakefolder, ftpdelete, ftprename, ftpgetlist) start the local handler for "local".
#include <cstdint>
#include <string>

#include "engine/ops/op_handlers.h"
#include "script/commands/command_call.h"
#include "script/commands/command_families.h"
#include "script/keywords.h"

namespace script {

namespace {

// ftpconnect, ftpconnectssh, ftpconnectssl, ftpconnectsslc, ftpconnectssli: one protocol each.
template <engine::Protocol P>
void connect(CommandCall& c) {
    // All protocols share one argument order: host, port, user, password and an optional account.
    // The protocol is fixed by the template argument, so a further connect command needs only a
    // new table row.
    std::string host, user, password, account;
    int64_t port = 0;
    // The reads run from left to right and stop at the first fault, so nothing is echoed or
    // started with half of the login data.
    if (!c.secret(host) || !c.number(port) || !c.secret(user) || !c.secret(password) || !c.optional_secret(account))
        return c.fail_args();
    c.echo();
    c.started(engine::op_connect(c.engine(), P, host, port, user, password, account));
}

void disconnect(CommandCall& c) {
    c.echo();
    c.started(engine::op_disconnect(c.engine()));
}

using PathHandler = int (*)(engine::EngineContext&, const std::string&);

// ftpsetpath and ftpmakefolder: the side is checked after the echo.
template <PathHandler Local, PathHandler Remote>
void folder(CommandCall& c) {
    // The keyword is only looked up here, and a wrong one is kept as a negative number. A bad path
    // is therefore reported before a bad side.
    int side = keyword_code(c.take_kind(), LOCAL_OR_REMOTE);
    std::string path;
    if (!c.text(path)) return c.fail_args();
    c.echo();
    // This check must stay ahead of the choice below: a negative side counts as true there and
    // would start the local handler.
    if (side < 0) return c.fail(23);
    c.started(side ? Local(c.engine(), path) : Remote(c.engine(), path));
}

// The arguments of ftpdownload, ftpupload and their verified forms: [hash,] file or folder, the name on
// the side the file comes from, [the name on the other side].
struct TransferArgs {
    // Stays at this default in the plain transfers, whose handlers take no hash; the verified
    // forms overwrite it.
    int hash = engine::HASH_CRC32;
    bool folder = false;
    // For a download, from is the remote name and to the local one; for an upload it is the other
    // way round. An omitted second name leaves to empty.
    std::string from, to;
};

// Reads and echoes the arguments for all four transfer commands. On false the command has already
// been failed, so the caller must not start or finish it again.
bool transfer_args(CommandCall& c, bool verified, TransferArgs& a) {
    if (verified) a.hash = c.choose(HASH_KINDS, 49);
    // The -1 only fills the gap after a bad hash keyword; the check below leaves before it could
    // be taken for a file.
    int kind = c.ok() ? c.choose(FILE_OR_FOLDER, 30) : -1;
    if (!c.ok() || !c.text(a.from) || !c.optional_text(a.to)) {
        c.fail_args();
        return false;
    }
    // FILE_OR_FOLDER yields 1 for "folder".
    a.folder = kind == 1;
    c.echo();
    return true;
}

template <int (*Handler)(engine::EngineContext&, bool, const std::string&, const std::string&)>
void plain_transfer(CommandCall& c) {
    // The handler is started only if transfer_args succeeded, with the hash left out of the call.
    TransferArgs a;
    if (transfer_args(c, false, a)) c.started(Handler(c.engine(), a.folder, a.from, a.to));
}

template <int (*Handler)(engine::EngineContext&, int, bool, const std::string&, const std::string&)>
void verified_transfer(CommandCall& c) {
    // Same path as the plain transfers, but the hash keyword is read first and passed on ahead of
    // the folder flag.
    TransferArgs a;
    if (transfer_args(c, true, a)) c.started(Handler(c.engine(), a.hash, a.folder, a.from, a.to));
}

void remove(CommandCall& c) {
    // Unlike ftpsetpath and ftprename, a wrong side stops the command here, before the name is
    // read and before the echo. The side is thus known to be valid when the handler is chosen.
    int side = c.choose(LOCAL_OR_REMOTE, 23);
    int kind = c.ok() ? c.choose(FILE_OR_FOLDER, 30) : -1;
    std::string name;
    if (!c.ok() || !c.text(name)) return c.fail_args();
    c.echo();
    engine::EngineContext& ctx = c.engine();
    c.started(side ? engine::op_delete_local(ctx, kind == 1, name) : engine::op_delete_remote(ctx, kind == 1, name));
}

void rename(CommandCall& c) {
    int side = keyword_code(c.take_kind(), LOCAL_OR_REMOTE);
    std::string from, to;
    // Both names are required and are read before the side is judged, so a missing name is
    // reported ahead of error 23.
    if (!c.text(from) || !c.text(to)) return c.fail_args();
    c.echo();
    // A negative side would count as true in the choice below and rename a local entry, so it has
    // to be caught first.
    if (side < 0) return c.fail(23);
    engine::EngineContext& ctx = c.engine();
    c.started(side ? engine::op_rename_local(ctx, from, to) : engine::op_rename_remote(ctx, from, to));
}

void custom_command(CommandCall& c) {
    std::string text;
    // The text is handed over as one piece and not split or checked here. The command's table row
    // carries the secret_command mark.
    if (!c.text(text)) return c.fail_args();
    c.echo();
    c.started(engine::op_custom_command(c.engine(), text));
}

// ftpmodtime and ftpsize: the answer goes into the variable.
template <int (*Handler)(engine::EngineContext&, std::string*, const std::string&)>
void query(CommandCall& c) {
    ScriptStringVar* v = c.var();
    std::string name;
    if (!v || !c.text(name)) return c.fail_args();
    c.echo();
    // The answer replaces the old value, so a protection mark set by setprotectedvar no longer
    // applies.
    v->is_protected = false;
    c.started(Handler(c.engine(), &v->value, name));
}

void get_list(CommandCall& c) {
    int side = keyword_code(c.take_kind(), LOCAL_OR_REMOTE);
    ScriptUserList* l = c.list();
    // Used when the optional third argument is missing.
    int64_t depth = 1;
    if (!l) return c.fail_args();
    // The list is emptied before the depth is read, so a call with a bad depth or a wrong side
    // also leaves it empty rather than with its old entries.
    engine::list_free_items(l->items);
    if (c.more() && !c.number(depth)) return c.fail_args();
    c.echo();
    engine::list_free_items(l->items);
    // A negative side must not reach the choice below, where it would start the local listing.
    if (side < 0) return c.fail(23);
    engine::EngineContext& ctx = c.engine();
    c.started(side ? engine::op_get_local_list(ctx, l->items, depth)
                   : engine::op_get_remote_list(ctx, &l->items, depth));
}

// The secret fields are argument positions counted from 0: in the connect commands 3 is the
// password and 4 the account. They must move if the argument order in connect() changes. The
// counts of the verified transfers are those of the plain ones plus one for the hash, so 2, 3, 4,
// 5, 7 becomes 3, 4, 5, 6, 8.
constexpr CommandRow ROWS[] = {
    {.id = CMD_FTPCONNECT,
     .counts = args_exactly({4, 5}),
     .result = KW_FTPRESULT,
     .run = connect<engine::PROTO_FTP>,
     .secret = 3,
     .secret_also = 4},
    {.id = CMD_FTPCONNECTSSH,
     .counts = args_exactly({4, 5}),
     .result = KW_FTPRESULT,
     .run = connect<engine::PROTO_SFTP>,
     .secret = 3,
     .secret_also = 4},
    {.id = CMD_FTPCONNECTSSL,
     .counts = args_exactly({4, 5}),
     .result = KW_FTPRESULT,
     .run = connect<engine::PROTO_FTPS_EXPLICIT>,
     .secret = 3,
     .secret_also = 4},
    {.id = CMD_FTPCONNECTSSLC,
     .counts = args_exactly({4, 5}),
     .result = KW_FTPRESULT,
     .run = connect<engine::PROTO_FTPS_EXPLICIT_CLEAR_DATA>,
     .secret = 3,
     .secret_also = 4},
    {.id = CMD_FTPCONNECTSSLI,
     .counts = args_exactly({4, 5}),
     .result = KW_FTPRESULT,
     .run = connect<engine::PROTO_FTPS_IMPLICIT>,
     .secret = 3,
     .secret_also = 4},
    {.id = CMD_FTPDISCONNECT, .counts = args_exactly({0}), .result = KW_FTPRESULT, .run = disconnect},
    {.id = CMD_FTPSETPATH,
     .counts = args_exactly({2}),
     .result = KW_FTPRESULT,
     .run = folder<engine::op_set_local_path, engine::op_set_remote_path>},
    {.id = CMD_FTPMAKEFOLDER,
     .counts = args_exactly({2}),
     .result = KW_FTPRESULT,
     .run = folder<engine::op_make_local_folder, engine::op_make_remote_folder>},
    {.id = CMD_FTPDOWNLOAD,
     .counts = args_exactly({2, 3, 4, 5, 7}),
     .result = KW_FTPRESULT,
     .run = plain_transfer<engine::op_download_plain>},
    {.id = CMD_FTPDOWNLOADV,
     .counts = args_exactly({3, 4, 5, 6, 8}),
     .result = KW_FTPRESULT,
     .run = verified_transfer<engine::op_download_verified>},
    {.id = CMD_FTPUPLOAD,
     .counts = args_exactly({2, 3, 4, 5, 7}),
     .result = KW_FTPRESULT,
     .run = plain_transfer<engine::op_upload_plain>},
    {.id = CMD_FTPUPLOADV,
     .counts = args_exactly({3, 4, 5, 6, 8}),
     .result = KW_FTPRESULT,
     .run = verified_transfer<engine::op_upload_verified>},
    {.id = CMD_FTPDELETE, .counts = args_exactly({3, 5}), .result = KW_FTPRESULT, .run = remove},
    {.id = CMD_FTPRENAME, .counts = args_exactly({3, 5, 7}), .result = KW_FTPRESULT, .run = rename},
    {.id = CMD_FTPCUSTOMCMD,
     .counts = args_exactly({1, 3}),
     .result = KW_FTPRESULT,
     .run = custom_command,
     .secret_command = true},
    {.id = CMD_FTPMODTIME, .counts = args_at_least(2), .result = KW_FTPRESULT, .run = query<engine::op_get_modtime>},
    {.id = CMD_FTPSIZE, .counts = args_at_least(2), .result = KW_FTPRESULT, .run = query<engine::op_get_size>},
    {.id = CMD_FTPGETLIST, .counts = args_exactly({2, 3}), .result = KW_FTPRESULT, .run = get_list},
};

}  // namespace

// Publishes the table above, which is local to this source, together with the family's name.
const CommandFamily TRANSFER_COMMANDS{"transfers", ROWS};

}  // namespace script
