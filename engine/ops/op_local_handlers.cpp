// Handlers that need no server: list files, local listings, list sorting, comparing and appending,
// local renames, moves and copies, matching, time stamps, environment and registry values, waiting.
// Each does its work at once and completes through the context's transfer client; moves and copies, which may
// take long, run beside the network (sock_run_local_work), as a wait does.
#include <cstdint>

#include "engine/ops/list_ops.h"
#include "engine/ops/local_file_ops.h"
#include "engine/ops/local_queries.h"
#include "engine/ops/op_handlers.h"
#include "base/paths.h"
#include "base/text_util.h"
#include "engine/ops/time_ops.h"
#include "engine/client/transfer_client.h"
#include "engine/net/local_work.h"
#include "engine/net/socket_manager.h"
#include "platform/local_folder.h"
#include "platform/registry_file.h"

namespace engine {

namespace {

// Gate that each handler here passes first. When it is false the handler returns 1 and posts
// nothing, so the caller must not wait for a completion. Past this point the other outcomes,
// failures included, go through eng_post.
bool ready(const EngineContext& ctx) { return ctx.client && !client_busy(ctx.client); }

// Adapter handed to the list, file and regex helpers so that they can log without knowing the
// engine. `user` must be the EngineContext passed beside it, since the cast is unchecked. The
// switch log_enabled is tested here because engine_log_text receives only the callback and its
// user pointer.
void log_sink(const char* text, int category, int, void* user) {
    const auto& ctx = *static_cast<const EngineContext*>(user);
    if (ctx.log_enabled) engine_log_text(ctx.log_cb, ctx.log_user, category, text);
}

// The local names made absolute against the current local folder; false, with the line "Specified local path
// is invalid", when one cannot be (too long, or no current folder to resolve it against).
bool local_paths(const EngineContext& ctx, std::initializer_list<std::string*> names) {
    // Each name is rewritten in place and the loop stops at the first failure, so earlier names
    // may already be changed. Callers therefore pass local copies and leave the handler's
    // arguments untouched.
    for (std::string* name : names) {
        if (eng_local_path(ctx, *name)) continue;
        eng_log(ctx, LOG_ERROR, "Specified local path is invalid");
        return false;
    }
    return true;
}

// Limits a result to what a script variable holds: SCRIPT_VAR_CAPACITY is 1561, so 1560 bytes
// stay. A text of 2000 bytes loses its last 440, one of 1560 passes unchanged. The count is in
// bytes, not characters.
std::string cut(std::string text) {
    if (text.size() > SCRIPT_VAR_CAPACITY - 1) text.resize(SCRIPT_VAR_CAPACITY - 1);
    return text;
}

}  // namespace

int op_save_list(EngineContext& ctx, const ItemList& list, const std::string& file) {
    if (!ready(ctx)) return 1;
    std::string path = file;
    // A bad path is a failed operation, not a refused one: it completes with status 1. Returning a
    // plain 1 here would tell the caller that no completion follows.
    if (!local_paths(ctx, {&path})) return eng_post(ctx, OP_SAVE_LIST, 1);
    return eng_post(ctx, OP_SAVE_LIST, list_save_file(list, path, log_sink, &ctx));
}

int op_load_list(EngineContext& ctx, ItemList& list, const std::string& file) {
    if (!ready(ctx)) return 1;
    std::string path = file;
    if (!local_paths(ctx, {&path})) return eng_post(ctx, OP_LOAD_LIST, 1);
    return eng_post(ctx, OP_LOAD_LIST, list_load_file(list, path, log_sink, &ctx));
}

int op_get_local_list(EngineContext& ctx, ItemList& list, int64_t depth) {
    if (!ready(ctx)) return 1;
    // The walk starts at the context's current local folder, the one op_set_local_path changes,
    // and its result becomes the completion's status.
    return eng_post(ctx, OP_GET_LOCAL_LIST, list_local_tree(list, ctx.current_local_folder, depth, log_sink, &ctx));
}

int op_list_sort(EngineContext& ctx, int key, int order, ItemList& list) {
    if (!ready(ctx)) return 1;
    list_sort_by(list, key, order);
    return eng_post(ctx, OP_LIST_SORT, 0);
}

int op_list_compare(EngineContext& ctx, int mode, ItemList& list1, ItemList& list2, ItemList& only1,
                    ItemList& identical, ItemList& larger_newer, ItemList& smaller_older) {
    if (!ready(ctx)) return 1;
    // The findings reach the caller only through the four result lists, filled before the
    // completion is posted. Status 0 says that the comparison ran, not that the lists agree.
    list_compare_items(list1, list2, mode, only1, identical, larger_newer, smaller_older);
    return eng_post(ctx, OP_LIST_COMPARE, 0);
}

int op_list_append_list(EngineContext& ctx, ItemList& target, const ItemList& source, const std::string& filter) {
    if (!ready(ctx)) return 1;
    // Appending a list and appending a single item both complete as OP_LIST_APPEND, so a
    // completion cannot tell which of the two ran.
    list_append_filtered(target, source, filter);
    return eng_post(ctx, OP_LIST_APPEND, 0);
}

int op_list_append_item(EngineContext& ctx, ItemList& target, const ListItem& item, const std::string& filter) {
    if (!ready(ctx)) return 1;
    list_append_one(target, item, filter);
    return eng_post(ctx, OP_LIST_APPEND, 0);
}

int op_rename_local(EngineContext& ctx, const std::string& old_name, const std::string& new_name) {
    if (!ready(ctx)) return 1;
    std::string from = old_name, to = new_name;
    // Both names are resolved against the current local folder, so a bare new name does not follow
    // the old file. With the current folder /b, renaming /a/x to y gives /b/y, not /a/y.
    if (!local_paths(ctx, {&from, &to})) return eng_post(ctx, OP_RENAME_LOCAL, 1);
    return eng_post(ctx, OP_RENAME_LOCAL, local_rename(from, to, log_sink, &ctx));
}

namespace {

// The folder of a source that the engine holds: the folder event's file is reached as the event named it. Null
// for any other source; false (logged) when the event's folder cannot be entered.
bool source_folder(EngineContext& ctx, const std::string& source, std::shared_ptr<const LocalFolder>* folder) {
    std::string error;
    *folder = eng_event_folder(ctx, source, &error);
    // A null folder has two meanings, told apart by the error text: empty means the source is not
    // the event's file and is reached by its path, non-empty means the event's folder failed.
    if (*folder || error.empty()) return true;
    eng_log(ctx, LOG_ERROR, "ERROR: %s", error.c_str());
    return false;
}

}  // namespace

int op_move_local(EngineContext& ctx, const std::string& source, const std::string& destination) {
    if (!ready(ctx)) return 1;
    // An empty destination stands for the current local folder.
    std::string from = source, to = destination.empty() ? ctx.current_local_folder : destination;
    std::shared_ptr<const LocalFolder> folder;
    // source_folder gets the source as the caller wrote it, not the absolute `from`, because the
    // event's file is recognised by the name the event gave. Path errors are found first, so the
    // event's folder is not looked up for them.
    if (!local_paths(ctx, {&from, &to}) || !source_folder(ctx, source, &folder)) return eng_post(ctx, OP_MOVE_LOCAL, 1);
    int status = 1;
    // The work writes to locals by reference and `status` is read right after, so this relies on
    // the call returning only once the work has ended. ctx.stop is handed down so that a stop of
    // the host can reach a long move.
    sock_run_local_work([&] { status = local_move(from, to, log_sink, &ctx, &ctx.stop, folder); });
    return eng_post(ctx, OP_MOVE_LOCAL, status);
}

int op_copy_local(EngineContext& ctx, const std::string& source, const std::string& destination) {
    if (!ready(ctx)) return 1;
    std::string from = source, to = destination.empty() ? ctx.current_local_folder : destination;
    std::shared_ptr<const LocalFolder> folder;
    // Same preparation as in op_move_local, so a change to how source or destination is resolved
    // belongs in both.
    if (!local_paths(ctx, {&from, &to}) || !source_folder(ctx, source, &folder)) return eng_post(ctx, OP_COPY_LOCAL, 1);
    int status = 1;
    sock_run_local_work([&] { status = local_copy(from, to, log_sink, &ctx, &ctx.stop, folder); });
    return eng_post(ctx, OP_COPY_LOCAL, status);
}

int op_regex_match(EngineContext& ctx, const std::string& text, const std::string& expression,
                   const std::string& options) {
    if (!ready(ctx)) return 1;
    // The query's result is posted as the completion's status, which is how the script learns the
    // outcome; no output variable is involved.
    return eng_post(ctx, OP_REGEX_MATCH, query_regex_match(text, expression, options, log_sink, &ctx));
}

int op_wildcard_match(EngineContext& ctx, const std::string& text, const std::string& pattern,
                      const std::string& options) {
    if (!ready(ctx)) return 1;
    return eng_post(ctx, OP_WILDCARD_MATCH, query_wildcard_match(text, pattern, options));
}

int op_get_timestamp(EngineContext& ctx, std::string& out, int64_t count, int direction, int unit) {
    if (!ready(ctx)) return 1;
    op_timestamp_offset(count, out, direction, unit, time_local_now());
    return eng_post(ctx, OP_GET_TIMESTAMP, 0);
}

int op_format_filename(EngineContext& ctx, std::string& out, const std::string& pattern, const std::string& file_name,
                       const std::string& time_stamp) {
    if (!ready(ctx)) return 1;
    // The helper takes the file name before the pattern, the reverse of this handler's order. Both
    // are strings, so the compiler would not notice a swap.
    out = cut(time_format_filename(file_name, pattern, time_stamp));
    return eng_post(ctx, OP_FORMAT_FILENAME, 0);
}

int op_format_timestamp(EngineContext& ctx, std::string& out, const std::string& pattern,
                        const std::string& time_stamp) {
    if (!ready(ctx)) return 1;
    // Built in a local string, so `out` may be the same variable as the pattern or the time stamp
    // without disturbing the input.
    std::string text;
    text_format_timestamp(text, time_stamp_or_now(time_stamp), pattern);
    out = cut(text);
    return eng_post(ctx, OP_FORMAT_TIMESTAMP, 0);
}

int op_get_env_var(EngineContext& ctx, std::string& out, const std::string& name) {
    if (!ready(ctx)) return 1;
    // The capacity goes into the query itself, so cut() is not applied here.
    out = query_env_var(name, SCRIPT_VAR_CAPACITY);
    return eng_post(ctx, OP_GET_ENV_VAR, 0);
}

int op_regex_replace(EngineContext& ctx, std::string& variable, const std::string& expression,
                     const std::string& replacement, const std::string& options) {
    if (!ready(ctx)) return 1;
    // `variable` is both the input text and the place for the result. The capacity is passed along
    // because a replacement can make the text grow.
    return eng_post(
        ctx, OP_REGEX_REPLACE,
        query_regex_replace(variable, expression, replacement, options, SCRIPT_VAR_CAPACITY, log_sink, &ctx));
}

int op_get_computer_name(EngineContext& ctx, std::string& out) {
    if (!ready(ctx)) return 1;
    out = cut(query_computer_name());
    return eng_post(ctx, OP_GET_COMPUTER_NAME, 0);
}

int op_get_user_name(EngineContext& ctx, std::string& out) {
    if (!ready(ctx)) return 1;
    out = cut(query_user_name());
    return eng_post(ctx, OP_GET_USER_NAME, 0);
}

int op_wait_seconds(EngineContext& ctx, int64_t seconds) {
    if (!ready(ctx)) return 1;
    // A stop of the host ends the wait at once, as a failure; its early end, as done. Connections that the wait
    // leaves idle answer their servers meanwhile, also where the network runs in the owner's waits.
    constexpr int64_t kLongest = INT64_MAX / 1000;
    // Waits in milliseconds: 5 seconds become 5000, and anything above kLongest becomes INT64_MAX
    // because the product would overflow. Zero or less skips the wait and completes as done. The
    // order of the descriptors matters: result 0 means the first one, the stop, while wait_end or
    // the time running out gives another value and counts as done.
    if (seconds > 0 && sock_owner_wait_readable({ctx.stop.fd, ctx.wait_end.fd},
                                                seconds > kLongest ? INT64_MAX : seconds * 1000) == 0) {
        eng_log(ctx, LOG_ERROR, "ERROR: The wait was interrupted");
        return eng_post(ctx, OP_WAIT_SECONDS, 1);
    }
    return eng_post(ctx, OP_WAIT_SECONDS, 0);
}

int op_read_registry(EngineContext& ctx, std::string& out, const std::string& root, const std::string& sub_key,
                     const std::string& value_name) {
    if (!ready(ctx)) return 1;
    std::string value;
    // The lookup's outcome travels in the text, not in the status, which is 0 in all three cases.
    // A script tells a missing value from a missing key by comparing the result with the two
    // marker texts.
    switch (platform::registry_read_value(root, sub_key, value_name, value)) {
        case platform::REGISTRY_FOUND: out = cut(value); break;
        case platform::REGISTRY_NO_VALUE: out = "_NULL_VAL_"; break;
        // Takes every result other than the two above, so any further failure code would also read
        // as a missing key.
        default: out = "_NULL_KEY_"; break;
    }
    return eng_post(ctx, OP_READ_REGISTRY, 0);
}

}  // namespace engine
