// Connection, folder, transfer, delete and settings handlers.
#include "engine/ops/op_handlers.h"

#include <openssl/crypto.h>

#include "engine/ops/local_file_ops.h"
#include "base/paths.h"
#include "engine/net/tls.h"
#include "engine/client/remote_tree_list.h"
#include "engine/client/transfer_client.h"
#include "engine/client/transfer_utils.h"
#include "engine/net/local_work.h"
#include "base/tree_delete.h"
#include "platform/local_folder.h"
#include "platform/path_walk.h"
#include "platform/unique_fd.h"

namespace engine {

namespace {

const char* kind_word(bool folder) { return folder ? "folders" : "files"; }

bool client_ready(EngineContext& ctx) { return ctx.client && !client_busy(ctx.client); }

// A local name made absolute against the current local folder; false (and the line "Specified local
// path is invalid") when it cannot be.
bool local_path_of(EngineContext& ctx, std::string& path, const char* invalid_text) {
    if (!eng_local_path(ctx, path)) {
        eng_log(ctx, LOG_ERROR, invalid_text, path.c_str());
        return false;
    }
    return true;
}

// Splits a local pattern into the folder it looks in (the current local folder unless the pattern
// names one) and the name pattern; false (logged) when the folder cannot be made absolute.
bool split_pattern(EngineContext& ctx, const std::string& text, std::string& folder, std::string& pattern) {
    std::string t = text;
    for (char& c : t)
        if (c == '\\') c = '/';
    size_t slash = t.rfind('/');
    folder = ctx.current_local_folder;
    pattern = t;
    if (slash == std::string::npos) return true;
    folder = slash == 0 ? "/" : t.substr(0, slash);
    pattern = t.substr(slash + 1);
    return local_path_of(ctx, folder, "Specified local path is invalid");
}

// The client's transfer mode for the context's transfer type (TRANSFER_TYPE_*).
TransferMode transfer_mode(uint32_t type) {
    return type == TRANSFER_TYPE_ASCII    ? TransferMode::Ascii
           : type == TRANSFER_TYPE_BINARY ? TransferMode::Binary
                                          : TransferMode::Auto;
}

bool has_wildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// One pair of a transfer, from paths already made: the local and the remote side with their names (the last
// components, taken as they are), full paths and type; `folder`: the local side's folder, when it is held.
void add_pair(TransferPairList& pairs, TransferDirection direction, const std::string& local, const std::string& remote,
              int type, std::shared_ptr<const LocalFolder> folder = nullptr) {
    TransferPair* p = list_append_pair(pairs);
    p->direction = direction;
    p->local.full_path = local;
    p->local.name = file_entry_local_name(p->local);
    p->local.folder = std::move(folder);
    p->remote.full_path = remote;
    p->remote.name = remote;
    path_remote_name(p->remote.name);
    p->local.type = p->remote.type = type;
}

// `verify`: 0, or the hash kind every file moved is checked by.
int start_transfer(EngineContext& ctx, const TransferPairList& pairs, int verify) {
    return client_start_transfer(ctx.client, {op_transfer_done, OP_TRANSFER, &ctx}, pairs,
                                 {.download = ctx.download_rules, .upload = ctx.upload_rules, .verify = verify});
}

// Lists the current remote folder for a download or delete by pattern: the listing's completion takes the work.
int start_pattern_list(EngineContext& ctx, int op_code, std::unique_ptr<PatternWork> work) {
    list_free_entries(ctx.remote_listing);
    if (client_start_list(ctx.client, {op_pattern_list_done, op_code, work.get()}, 1, &ctx.remote_listing) != 0)
        return 1;
    static_cast<void>(work.release());  // the completion frees it
    return 0;
}

int op_download(EngineContext& ctx, const std::string& remote, const std::string& local, bool folder, int verify) {
    if (!client_ready(ctx)) return 1;
    if (has_wildcard(remote)) {
        return start_pattern_list(
            ctx, OP_PATTERN_DOWNLOAD_LIST,
            std::make_unique<PatternWork>(
                PatternWork{.ctx = &ctx, .folders = folder, .pattern = remote, .local_name = local, .verify = verify}));
    }
    // Without a local name the file goes where the remote name says below the current local folder, never
    // elsewhere: a remote path does not name a local place.
    std::string local_path = local.empty() ? remote : local;
    std::string remote_path = remote;
    if (!(local.empty() ? eng_local_path_inside(ctx, local_path)
                        : local_path_of(ctx, local_path, "Specified local path is invalid")) ||
        !eng_remote_path(ctx, remote_path))
        return eng_post(ctx, OP_TRANSFER, 1, op_transfer_done);
    TransferPairList pairs;
    add_pair(pairs, TransferDirection::Download, local_path, remote_path, folder ? ENTRY_FOLDER : ENTRY_FILE);
    return start_transfer(ctx, pairs, verify);
}

// The pairs of a pattern upload: the items of the folder the pattern looks in that it selects, each reached in that
// folder (held open from its listing to the transfer's end) by the name the listing gave. Links are skipped, and
// so are names a server could read as more than one name. False (logged) when a path cannot be made.
bool upload_pattern_pairs(EngineContext& ctx, const std::string& local, const std::string& remote, bool folder,
                          TransferPairList& pairs, int* selected) {
    std::string where, pattern;
    if (!split_pattern(ctx, local, where, pattern)) return false;
    auto held = std::make_shared<LocalFolder>();
    std::vector<LocalMatch> matches;
    // A folder that cannot be read selects nothing.
    if (held->open(where, false) == 0) local_select_open(*held, pattern, folder, matches);
    // A link the pattern meets is never sent: another local user who can write the folder could point it at any
    // file or folder.
    std::erase_if(matches, [&](const LocalMatch& m) {
        if (m.is_link) {
            eng_log(ctx, LOG_WARNING, "WARNING: %s", xfer_link_skipped_text(held->path_of(m.name)).c_str());
            return true;
        }
        if (path_local_name_fits_remote(m.name)) return false;
        std::string unused, why;  // the reason, as every transfer gives it
        static_cast<void>(path_append_remote_component(unused, ctx.current_remote_folder, m.name, &why));
        eng_log(ctx, LOG_WARNING, "WARNING: Skipping %s: %s", held->path_of(m.name).c_str(), why.c_str());
        return true;
    });
    *selected = static_cast<int>(matches.size());
    if (matches.empty()) return true;
    eng_log(ctx, LOG_INFO, "%d matching %s found to upload for pattern %s. Initiating upload...", *selected,
            kind_word(folder), local.c_str());
    for (const LocalMatch& m : matches) {
        std::string local_path, remote_path, why;
        bool made = path_append_component(local_path, where == "/" ? std::string() : where, m.name, &why) == 0;
        if (made && !remote.empty() && pairs.empty()) {
            remote_path = remote;
            made = eng_remote_path(ctx, remote_path);
        } else if (made) {
            made = path_append_remote_component(remote_path, ctx.current_remote_folder, m.name, &why) == 0;
        }
        if (!made) {
            if (!why.empty()) eng_log(ctx, LOG_ERROR, "ERROR: %s", why.c_str());
            return false;
        }
        add_pair(pairs, TransferDirection::Upload, local_path, remote_path, m.is_folder ? ENTRY_FOLDER : ENTRY_FILE,
                 held);
    }
    return true;
}

int op_upload(EngineContext& ctx, const std::string& local, const std::string& remote, bool folder, int verify) {
    if (!client_ready(ctx)) return 1;
    TransferPairList pairs;
    if (has_wildcard(local)) {
        int selected = 0;
        if (!upload_pattern_pairs(ctx, local, remote, folder, pairs, &selected))
            return eng_post(ctx, OP_TRANSFER, 1, op_transfer_done);
        if (selected == 0) {
            eng_log(ctx, LOG_INFO, "No matching %s found to upload for pattern %s", kind_word(folder), local.c_str());
            return eng_post(ctx, OP_TRANSFER_NOTHING, 0);
        }
        return start_transfer(ctx, pairs, verify);
    }
    // Without a remote name the file goes where the local name says below the current remote folder.
    std::string local_path = local;
    std::string remote_path = remote.empty() ? local : remote;
    if (!local_path_of(ctx, local_path, "Specified local path is invalid") ||
        !(remote.empty() ? eng_remote_path_inside(ctx, remote_path) : eng_remote_path(ctx, remote_path)))
        return eng_post(ctx, OP_TRANSFER, 1, op_transfer_done);
    // The file of the folder event is reached as the event named it.
    std::string error;
    std::shared_ptr<const LocalFolder> held = eng_event_folder(ctx, local, &error);
    if (!held && !error.empty()) {
        eng_log(ctx, LOG_ERROR, "ERROR: %s", error.c_str());
        return eng_post(ctx, OP_TRANSFER, 1, op_transfer_done);
    }
    add_pair(pairs, TransferDirection::Upload, local_path, remote_path, folder ? ENTRY_FOLDER : ENTRY_FILE,
             std::move(held));
    return start_transfer(ctx, pairs, verify);
}

}  // namespace

SyncOptions& eng_sync_options(EngineContext& ctx) { return ctx.sync_options; }

int op_connect(EngineContext& ctx, Protocol protocol, const std::string& host, int64_t port, const std::string& user,
               const std::string& password, const std::string& account) {
    // The new client is made before the old one goes, so that the process's socket manager (which the
    // caller may be draining right now) never loses its last client in between.
    TransferClient* fresh =
        client_create(ctx.log_cb, ctx.log_user, ctx.owner_wake, ctx.owner_wake_user, protocol, ctx.idle_limit);
    if (ctx.client) client_destroy(ctx.client);
    ctx.client = fresh;
    if (!ctx.client) {
        eng_log(ctx, LOG_ERROR, "ERROR: Could not create the transfer client");
        return 1;
    }
    ctx.client->stop = ctx.stop;
    ClientSession& s = ctx.client->session;
    // The client takes the start folder only when it exists.
    static_cast<void>(xfer_local_chdir(ctx.client, ctx.start_local_folder));
    s.passive = ctx.passive;
    s.name_list = ctx.name_list;
    s.transfer_mode = ctx.transfer_mode;
    if (!ctx.rename_extension.empty()) s.rename_suffix = ctx.rename_extension;
    s.account = account;
    if (protocol == PROTO_SFTP) {
        s.ssh_key_file = ctx.ssh_key_file;
        s.ssh_key_passphrase = ctx.ssh_key_passphrase;
    } else if (protocol != PROTO_FTP && (!ctx.client_certificate_file.empty() || !ctx.client_key_file.empty())) {
        if (!ctx.client_tls) {
            std::string error;
            ctx.client_tls =
                tls_client_context(ctx.client_certificate_file, ctx.client_key_file, ctx.client_key_passphrase, &error);
            if (!ctx.client_tls) {
                eng_log(ctx, LOG_ERROR, "ERROR: Could not load the client certificate: %s", error.c_str());
                return eng_post(ctx, OP_CONNECT, 1);
            }
            // The key is decrypted now: the passphrase is not needed again.
            OPENSSL_cleanse(ctx.client_key_passphrase.data(), ctx.client_key_passphrase.size());
            ctx.client_key_passphrase.clear();
        }
        s.tls_context = ctx.client_tls;
    }
    if (!ctx.proxy_host.empty())
        client_set_proxy(s, ctx.proxy_host, 201, ctx.proxy_user, static_cast<int>(ctx.proxy_port), ctx.proxy_password);
    if (port < 0 || port > 65535) {
        eng_log(ctx, LOG_ERROR, "ERROR: The port %lld is not a valid port number", static_cast<long long>(port));
        return eng_post(ctx, OP_CONNECT, 1);
    }
    return client_connect(
        ctx.client, {op_connect_done, OP_CONNECT, &ctx},
        {.host = host, .port = static_cast<int>(port), .user = user, .password = password, .interaction = {}});
}

int op_set_remote_path(EngineContext& ctx, const std::string& path) {
    if (!ctx.client) return 1;
    std::string p = path;
    if (!eng_remote_path(ctx, p)) return eng_post(ctx, OP_SET_REMOTE_PATH, 1);
    return client_cd(ctx.client, {op_remote_path_done, OP_SET_REMOTE_PATH, &ctx}, p);
}

int op_set_local_path(EngineContext& ctx, const std::string& path) {
    if (!client_ready(ctx)) return 1;
    std::string p = path;
    int status = 1;
    std::string why;
    if (!local_path_of(ctx, p, "ERROR: The local path %s appears to be invalid")) {
        status = 1;
    } else if (UniqueFd(path_walk_open(p, PathEnd::Folder, &why)).get() >= 0) {
        // Only the path is kept: each later operation walks it again by the same rule.
        ctx.current_local_folder = p;
        static_cast<void>(xfer_local_chdir(ctx.client, p));  // the folder was just opened
        eng_log(ctx, LOG_INFO, "Local  path: %s", p.c_str());
        status = 0;
    } else {
        eng_log(ctx, LOG_ERROR, "ERROR: Could not set local path to %s: %s", p.c_str(), why.c_str());
    }
    return eng_post(ctx, OP_SET_LOCAL_PATH, status);
}

int op_disconnect(EngineContext& ctx) {
    // Without a connection there is nobody to say QUIT to: fail at once with "Not connected".
    if (!client_ready(ctx) || client_not_connected(ctx.client)) return 1;
    return client_disconnect(ctx.client, {op_done, OP_DISCONNECT, &ctx});
}

int op_get_remote_list(EngineContext& ctx, ItemList* list, int64_t depth) {
    if (!client_ready(ctx)) return 1;
    ctx.listing_result = list;
    if (depth < 0) {
        eng_log(ctx, LOG_ERROR, "ERROR: The listing depth %lld is not valid (0 lists every level, 1 one level)",
                static_cast<long long>(depth));
        return eng_post(ctx, OP_GET_REMOTE_LIST, 1, op_remote_list_done);
    }
    if (depth >= LIST_DEPTH_UNLIMITED) depth = 0;  // no deeper than a listing of every level
    list_free_entries(ctx.remote_listing);
    return client_start_list(ctx.client, {op_remote_list_done, OP_GET_REMOTE_LIST, &ctx}, static_cast<int>(depth),
                             &ctx.remote_listing);
}

int op_download_plain(EngineContext& ctx, bool folder, const std::string& remote, const std::string& local) {
    return op_download(ctx, remote, local, folder, 0);
}

int op_download_verified(EngineContext& ctx, int hash_kind, bool folder, const std::string& remote,
                         const std::string& local) {
    return op_download(ctx, remote, local, folder, hash_kind);
}

int op_upload_plain(EngineContext& ctx, bool folder, const std::string& local, const std::string& remote) {
    return op_upload(ctx, local, remote, folder, 0);
}

int op_upload_verified(EngineContext& ctx, int hash_kind, bool folder, const std::string& local,
                       const std::string& remote) {
    return op_upload(ctx, local, remote, folder, hash_kind);
}

int op_make_remote_folder(EngineContext& ctx, const std::string& name) {
    if (!ctx.client) return 1;
    return client_mkdir(ctx.client, {op_done, OP_MAKE_REMOTE_FOLDER, &ctx}, name);
}

int op_make_local_folder(EngineContext& ctx, const std::string& name) {
    if (!client_ready(ctx)) return 1;
    std::string p = name;
    int status = 1;
    std::string error;
    if (!local_path_of(ctx, p, "Specified local path is invalid")) {
        status = 1;
    } else if (path_create_dirs(p, &error) != 0) {
        eng_log(ctx, LOG_ERROR, "ERROR: Could not create local folder %s: %s", p.c_str(), error.c_str());
    } else {
        eng_log(ctx, LOG_INFO, "Created local folder %s", p.c_str());
        status = 0;
    }
    return eng_post(ctx, OP_MAKE_LOCAL_FOLDER, status);
}

int op_delete_remote(EngineContext& ctx, bool folder, const std::string& name) {
    if (!client_ready(ctx)) return 1;
    if (has_wildcard(name)) {
        return start_pattern_list(
            ctx, OP_PATTERN_DELETE_LIST,
            std::make_unique<PatternWork>(PatternWork{.ctx = &ctx, .folders = folder, .pattern = name}));
    }
    FileEntryList entries;
    FileEntry* e = list_append_entry(entries);
    e->full_path = name;
    if (!eng_remote_path(ctx, e->full_path)) return eng_post(ctx, OP_DELETE_REMOTE, 1, op_transfer_done);
    e->name = e->full_path;
    path_remote_name(e->name);
    e->type = folder ? ENTRY_FOLDER : ENTRY_FILE;
    return client_start_delete(ctx.client, {op_transfer_done, OP_DELETE_REMOTE, &ctx}, entries);
}

int op_delete_local(EngineContext& ctx, bool folder, const std::string& name) {
    if (!client_ready(ctx)) return 1;
    FileEntryList entries;
    std::string shown = name;
    if (has_wildcard(name)) {
        std::string where, pattern;
        if (!split_pattern(ctx, name, where, pattern)) return eng_post(ctx, OP_DELETE_LOCAL, 1);
        std::vector<LocalMatch> matches;
        local_select(where, pattern, folder, matches);
        if (matches.empty()) {
            eng_log(ctx, LOG_INFO, "No matching %s found to delete for pattern %s", kind_word(folder), name.c_str());
            return eng_post(ctx, OP_DELETE_LOCAL, 0);
        }
        eng_log(ctx, LOG_INFO, "%d matching %s found to delete for pattern %s. Initiating deletion...",
                static_cast<int>(matches.size()), kind_word(folder), name.c_str());
        for (const LocalMatch& m : matches) {
            FileEntry* e = list_append_entry(entries);
            e->name = m.name;
            e->full_path = where == "/" ? "/" + m.name : where + "/" + m.name;
            e->type = m.is_folder ? ENTRY_FOLDER : ENTRY_FILE;
        }
    } else {
        if (!local_path_of(ctx, shown, "Specified local path is invalid")) return eng_post(ctx, OP_DELETE_LOCAL, 1);
        FileEntry* e = list_append_entry(entries);
        e->full_path = shown;
        e->name = shown.substr(shown.rfind('/') + 1);
        e->type = folder ? ENTRY_FOLDER : ENTRY_FILE;
    }
    std::string error;
    int rc = 1;
    sock_run_local_work([&] { rc = path_delete_entries(entries, nullptr, &error, &ctx.stop); });
    if (rc != 0) {
        eng_log(ctx, LOG_ERROR, "ERROR: Could not delete %s: %s", shown.c_str(), error.c_str());
        return eng_post(ctx, OP_DELETE_LOCAL, 1);
    }
    eng_log(ctx, LOG_INFO, "Deleted %s", shown.c_str());
    return eng_post(ctx, OP_DELETE_LOCAL, 0);
}

int op_rename_remote(EngineContext& ctx, const std::string& old_name, const std::string& new_name) {
    if (!ctx.client) return 1;
    return client_rename(ctx.client, {op_done, OP_RENAME_REMOTE, &ctx}, {.from = old_name, .to = new_name});
}

int op_custom_command(EngineContext& ctx, const std::string& text) {
    if (!ctx.client) return 1;
    return client_custom_command(ctx.client, {op_done, OP_CUSTOM_COMMAND, &ctx}, text);
}

int op_get_modtime(EngineContext& ctx, std::string* result, const std::string& name) {
    if (!client_ready(ctx)) return 1;
    return client_get_mtime(ctx.client, {op_done, OP_GET_MODTIME, &ctx}, name, result);
}

int op_get_size(EngineContext& ctx, std::string* result, const std::string& name) {
    if (!client_ready(ctx)) return 1;
    return client_get_size(ctx.client, {op_done, OP_GET_SIZE, &ctx}, name, result);
}

int op_enable_pasv(EngineContext& ctx) {
    if (!client_ready(ctx)) return 1;
    ctx.passive = ctx.client->session.passive = true;
    return eng_post(ctx, OP_PASV, 0);
}

int op_disable_pasv(EngineContext& ctx) {
    if (!client_ready(ctx)) return 1;
    ctx.passive = ctx.client->session.passive = false;
    return eng_post(ctx, OP_PASV, 0);
}

int op_set_nlst(EngineContext& ctx) {
    if (!client_ready(ctx)) return 1;
    ctx.name_list = ctx.client->session.name_list = true;
    return eng_post(ctx, OP_NLST, 0);
}

int op_unset_nlst(EngineContext& ctx) {
    if (!client_ready(ctx)) return 1;
    ctx.name_list = ctx.client->session.name_list = false;
    return eng_post(ctx, OP_NLST, 0);
}

int op_set_transfer_type(EngineContext& ctx, int type) {
    if (!client_ready(ctx)) return 1;
    ctx.transfer_mode = ctx.client->session.transfer_mode = transfer_mode(static_cast<uint32_t>(type));
    return eng_post(ctx, OP_TRANSFER_TYPE, 0);
}

int op_set_time_skew(EngineContext& ctx, int64_t seconds) {
    if (!client_ready(ctx)) return 1;
    if (seconds != 0) ctx.client->session.time_skew = static_cast<int>(seconds);
    return eng_post(ctx, OP_TIME_SKEW, 0);
}

int op_set_error_limit(EngineContext& ctx, int64_t count) {
    if (!client_ready(ctx)) return 1;
    if (count != 0) ctx.client->session.error_limit = static_cast<int>(count);
    return eng_post(ctx, OP_ERROR_LIMIT, 0);
}

int op_set_dupe_rules(EngineContext& ctx, int method, int if_smaller, int if_same, int if_larger,
                      const std::string& extension) {
    if (!client_ready(ctx)) return 1;
    DupeRules r;
    r.method = method;
    r.if_smaller = if_smaller;
    r.if_same = if_same;
    r.if_larger = if_larger;
    ctx.download_rules = ctx.upload_rules = r;
    ctx.rename_extension = extension;
    ctx.client->session.rename_suffix = extension.empty() ? ".fbak" : extension;
    return eng_post(ctx, OP_DUPE_RULES, 0);
}

int op_disable_size_check(EngineContext& ctx) {
    if (!client_ready(ctx)) return 1;
    ctx.download_rules.method = ctx.upload_rules.method = DUPE_COMPARE_DATE;
    return eng_post(ctx, OP_DISABLE_SIZE_CHECK, 0);
}

int op_load_private_key(EngineContext& ctx, const std::string& key_file, const std::string& passphrase) {
    if (!client_ready(ctx)) return 1;
    ctx.ssh_key_file = key_file;
    ctx.ssh_key_passphrase = passphrase;
    return eng_post(ctx, OP_LOAD_PRIVATE_KEY, 0);
}

int op_load_certificate(EngineContext& ctx, const std::string& certificate_file, const std::string& key_file,
                        const std::string& passphrase) {
    if (!client_ready(ctx)) return 1;
    ctx.client_certificate_file = certificate_file;
    ctx.client_key_file = key_file;
    ctx.client_key_passphrase = passphrase;
    ctx.client_tls.reset();  // loaded anew by the next FTPS connect
    return eng_post(ctx, OP_LOAD_CERTIFICATE, 0);
}

int op_set_http_proxy(EngineContext& ctx, const std::string& host, int64_t port, const std::string& user,
                      const std::string& password) {
    if (!client_ready(ctx)) return 1;
    ctx.proxy_host = host;
    ctx.proxy_port = port < 0 || port > 65535 ? 0 : static_cast<uint32_t>(port);
    ctx.proxy_user = user;
    ctx.proxy_password = password;
    return eng_post(ctx, OP_HTTP_PROXY, 0);
}

}  // namespace engine
