// The command handlers of the operation layer: what each script command (and automation method)
// starts in the engine. Every handler takes the engine context of the run, turns its arguments into
// engine paths and settings and starts exactly one operation of the context's transfer client with
// that operation's end as completion (engine_context.h); a handler that needs no network does its work at once and
// completes through client_post_result. Each returns 0 when its completion will follow, 1 when the transfer client was
// busy (or missing) and nothing will complete.
#pragma once
#include <cstdint>
#include <string>

#include "engine/api/protocol.h"
#include "base/file_hash.h"
#include "engine/ops/engine_context.h"
#include "base/records.h"

namespace engine {

// Capacity of the script's string variables for handler results (texts are cut to one less).
constexpr size_t SCRIPT_VAR_CAPACITY = 1561;

// The options of the next synchronisation, backup or compare run, which setsource and
// setdestination fill.
SyncOptions& eng_sync_options(EngineContext& ctx);

// Connection, folders, transfers, deletes and renames.
[[nodiscard]] int op_connect(EngineContext& ctx, Protocol protocol, const std::string& host, int64_t port,
                             const std::string& user, const std::string& password, const std::string& account);
[[nodiscard]] int op_set_remote_path(EngineContext& ctx, const std::string& path);
[[nodiscard]] int op_set_local_path(EngineContext& ctx, const std::string& path);
[[nodiscard]] int op_disconnect(EngineContext& ctx);
[[nodiscard]] int op_get_remote_list(EngineContext& ctx, ItemList* list, int64_t depth);
[[nodiscard]] int op_download_plain(EngineContext& ctx, bool folder, const std::string& remote,
                                    const std::string& local);
[[nodiscard]] int op_download_verified(EngineContext& ctx, int hash_kind, bool folder, const std::string& remote,
                                       const std::string& local);
[[nodiscard]] int op_upload_plain(EngineContext& ctx, bool folder, const std::string& local, const std::string& remote);
[[nodiscard]] int op_upload_verified(EngineContext& ctx, int hash_kind, bool folder, const std::string& local,
                                     const std::string& remote);
[[nodiscard]] int op_make_remote_folder(EngineContext& ctx, const std::string& name);
[[nodiscard]] int op_make_local_folder(EngineContext& ctx, const std::string& name);
[[nodiscard]] int op_delete_remote(EngineContext& ctx, bool folder, const std::string& name);
[[nodiscard]] int op_delete_local(EngineContext& ctx, bool folder, const std::string& name);
[[nodiscard]] int op_rename_remote(EngineContext& ctx, const std::string& old_name, const std::string& new_name);
[[nodiscard]] int op_custom_command(EngineContext& ctx, const std::string& text);
[[nodiscard]] int op_get_modtime(EngineContext& ctx, std::string* result, const std::string& name);
[[nodiscard]] int op_get_size(EngineContext& ctx, std::string* result, const std::string& name);

// Connection and transfer settings (each completes with status 0).
[[nodiscard]] int op_enable_pasv(EngineContext& ctx);
[[nodiscard]] int op_disable_pasv(EngineContext& ctx);
[[nodiscard]] int op_set_nlst(EngineContext& ctx);
[[nodiscard]] int op_unset_nlst(EngineContext& ctx);
// TRANSFER_TYPE_ASCII, TRANSFER_TYPE_BINARY or TRANSFER_TYPE_AUTO.
[[nodiscard]] int op_set_transfer_type(EngineContext& ctx, int type);
[[nodiscard]] int op_set_time_skew(EngineContext& ctx, int64_t seconds);
[[nodiscard]] int op_set_error_limit(EngineContext& ctx, int64_t count);
// method DUPE_COMPARE_SIZE or DUPE_COMPARE_DATE; actions DUPE_SKIP .. DUPE_RENAME.
[[nodiscard]] int op_set_dupe_rules(EngineContext& ctx, int method, int if_smaller, int if_same, int if_larger,
                                    const std::string& extension);
[[nodiscard]] int op_disable_size_check(EngineContext& ctx);
[[nodiscard]] int op_load_private_key(EngineContext& ctx, const std::string& key_file, const std::string& passphrase);
[[nodiscard]] int op_load_certificate(EngineContext& ctx, const std::string& certificate_file,
                                      const std::string& key_file, const std::string& passphrase);
[[nodiscard]] int op_set_http_proxy(EngineContext& ctx, const std::string& host, int64_t port, const std::string& user,
                                    const std::string& password);

// Synchronisation, backup and compare runs (settings prepared in the context's SyncOptions).
[[nodiscard]] int op_sync_run_plain(EngineContext& ctx);
[[nodiscard]] int op_sync_run_verified(EngineContext& ctx, int hash_kind);
[[nodiscard]] int op_compare_run(EngineContext& ctx, ItemList* source_only, ItemList* destination_only,
                                 ItemList* different, ItemList* identical);

// Lists, texts, times and local files (no network).
[[nodiscard]] int op_save_list(EngineContext& ctx, const ItemList& list, const std::string& file);
[[nodiscard]] int op_load_list(EngineContext& ctx, ItemList& list, const std::string& file);
[[nodiscard]] int op_get_local_list(EngineContext& ctx, ItemList& list, int64_t depth);
[[nodiscard]] int op_list_sort(EngineContext& ctx, int key, int order, ItemList& list);
[[nodiscard]] int op_list_compare(EngineContext& ctx, int mode, ItemList& list1, ItemList& list2, ItemList& only1,
                                  ItemList& identical, ItemList& larger_newer, ItemList& smaller_older);
[[nodiscard]] int op_list_append_list(EngineContext& ctx, ItemList& target, const ItemList& source,
                                      const std::string& filter);
[[nodiscard]] int op_list_append_item(EngineContext& ctx, ItemList& target, const ListItem& item,
                                      const std::string& filter);
[[nodiscard]] int op_rename_local(EngineContext& ctx, const std::string& old_name, const std::string& new_name);
[[nodiscard]] int op_move_local(EngineContext& ctx, const std::string& source, const std::string& destination);
[[nodiscard]] int op_copy_local(EngineContext& ctx, const std::string& source, const std::string& destination);
[[nodiscard]] int op_regex_match(EngineContext& ctx, const std::string& text, const std::string& expression,
                                 const std::string& options);
[[nodiscard]] int op_wildcard_match(EngineContext& ctx, const std::string& text, const std::string& pattern,
                                    const std::string& options);
// direction TIME_INCR/TIME_DECR, unit TIME_UNIT_* (engine/ops/time_ops.h).
[[nodiscard]] int op_get_timestamp(EngineContext& ctx, std::string& out, int64_t count, int direction, int unit);
[[nodiscard]] int op_format_filename(EngineContext& ctx, std::string& out, const std::string& pattern,
                                     const std::string& file_name, const std::string& time_stamp);
[[nodiscard]] int op_format_timestamp(EngineContext& ctx, std::string& out, const std::string& pattern,
                                      const std::string& time_stamp);
[[nodiscard]] int op_get_env_var(EngineContext& ctx, std::string& out, const std::string& name);
[[nodiscard]] int op_regex_replace(EngineContext& ctx, std::string& variable, const std::string& expression,
                                   const std::string& replacement, const std::string& options);
[[nodiscard]] int op_get_computer_name(EngineContext& ctx, std::string& out);
[[nodiscard]] int op_get_user_name(EngineContext& ctx, std::string& out);
[[nodiscard]] int op_wait_seconds(EngineContext& ctx, int64_t seconds);
[[nodiscard]] int op_read_registry(EngineContext& ctx, std::string& out, const std::string& root,
                                   const std::string& sub_key, const std::string& value_name);

}  // namespace engine
