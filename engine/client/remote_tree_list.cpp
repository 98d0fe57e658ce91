// The recursive remote listing: level by level from the start folder. Each folder of a level is entered and
// listed; its files and links go to the result at once (named by their path below the start folder), its
// folders to the next level. When a level is done and the depth allows, its folders become the folders to
// visit; otherwise the folders found last are added to the result. The listing ends in the start folder.
#include "engine/client/remote_tree_list.h"

#include "base/paths.h"
#include "engine/client/protocol_ops.h"
#include "engine/client/transfer_utils.h"

namespace engine {

namespace {

enum class ListEvent : int {
    NextFolder = 10351,
    FolderEntered = 10352,
    BackInStart = 10353,
    FolderListed = 10354,
};

constexpr EventName<ListEvent> LIST_EVENTS[] = {
    {ListEvent::NextFolder, "next folder"},
    {ListEvent::FolderEntered, "folder entered"},
    {ListEvent::BackInStart, "back in the start folder"},
    {ListEvent::FolderListed, "folder listed"},
};
constexpr EventMachine<ListEvent> LIST_MACHINE{"Remote tree listing", LIST_EVENTS};

struct TreeListState : RunState {
    int depth = 1;
    int level = 0;
    std::string start;      // the folder the listing started in
    StepResult stored_result = StepResult::Failed;  // delivered once the client is back in the start folder
    FileEntryList* result = nullptr;
    FileEntryList to_visit;  // folders of this level still to list (full paths)
    FileEntryList next_level;
    FileEntryList listing;  // the folder in hand, as the protocol listed it
    std::string folder;     // its full path
};

TreeListState& state_of(TransferClient* c) { return static_cast<TreeListState&>(*c->session.run_state); }

// The listing's machine.
void list_engine(ListEvent event, TransferClient* c, StepResult r);

// Changes into `folder` (at once when the client is there already), then the machine goes on with `event`.
void enter(TransferClient* c, const std::string& folder, ListEvent event) {
    if (folder == c->session.current_remote_folder) {
        if (client_post_yield(c, {list_engine, event}) != 0) list_engine(event, c, StepResult::Failed);
        return;
    }
    client_push_call(c, {list_engine, event},
                     [c, folder](const ProtocolOps& ops) { return ops.cd(c, PathCall{folder}); });
}

// The listing ends with `result`, after the change back into the start folder.
void end_listing(TransferClient* c, StepResult result) {
    TreeListState& st = state_of(c);
    st.stored_result = result;
    enter(c, st.start, ListEvent::BackInStart);
}

// Moves an entry to the end of `target` as the path below the start folder.
void add_result(TreeListState& st, std::unique_ptr<FileEntry> entry) {
    std::string relative;
    remote_path_relative(entry->full_path, st.start, relative);
    entry->name = relative;
    st.result->push_back(std::move(entry));
}

void list_engine(ListEvent event, TransferClient* c, StepResult r) {
    client_trace(c, LIST_MACHINE, event, r);
    if (!c->session.run_state) return client_unexpected_event(c, LIST_MACHINE, event);
    TreeListState& st = state_of(c);
    switch (event) {
        case ListEvent::NextFolder: {
            if (st.to_visit.empty()) {
                const int limit = st.depth == 0 ? LIST_DEPTH_UNLIMITED : st.depth;
                if (++st.level >= limit || st.next_level.empty()) {
                    while (!st.next_level.empty()) add_result(st, st.next_level.unlink(st.next_level.first));
                    return end_listing(c, StepResult::Ok);
                }
                std::swap(st.to_visit, st.next_level);
            }
            st.folder = st.to_visit.first->full_path;
            list_remove_entry(st.to_visit.first, st.to_visit);
            enter(c, st.folder, ListEvent::FolderEntered);
            return;
        }
        case ListEvent::FolderEntered:
            if (r != StepResult::Ok) {
                // A refusal (-1) fails the listing like any other failure.
                client_log(c->session, 1, "ERROR: Could not enter remote folder " + st.folder, LOG_ERROR);
                return end_listing(c, StepResult::Failed);
            }
            list_free_entries(st.listing);
            client_push_call(c, {list_engine, ListEvent::FolderListed},
                             [c, &st](const ProtocolOps& ops) { return ops.list(c, &st.listing); });
            return;
        case ListEvent::FolderListed:
            if (r != StepResult::Ok) return end_listing(c, StepResult::Failed);
            while (FileEntry* e = st.listing.first) {
                auto entry = st.listing.unlink(e);
                if (!path_is_safe_component(entry->name)) {
                    client_log(c->session, 1,
                               "WARNING: Skipping the listed name \"" + entry->name +
                                   "\": it is not a plain file or folder name",
                               LOG_WARNING);
                    continue;
                }
                entry->full_path = entry->name;
                path_join_remote(entry->full_path, st.folder);
                if (entry->type == ENTRY_FOLDER)
                    st.next_level.push_back(std::move(entry));
                else
                    add_result(st, std::move(entry));
            }
            return list_engine(ListEvent::NextFolder, c, StepResult::Ok);
        case ListEvent::BackInStart: {
            StepResult result = st.stored_result;
            if (r != StepResult::Ok) {
                client_log(c->session, 1, "ERROR: Could not change back into remote folder " + st.start, LOG_ERROR);
                if (result == StepResult::Ok) result = StepResult::Failed;
            }
            c->session.run_state.reset();
            client_deliver(c, result);
            return;
        }
    }
    return client_unexpected_event(c, LIST_MACHINE, event);
}

}  // namespace

int client_list_engine_begin(TransferClient* c, int depth, FileEntryList* target) {
    auto st = std::make_unique<TreeListState>();
    st->depth = depth;
    st->start = c->session.current_remote_folder;
    st->result = target;
    FileEntry* first = list_append_entry(st->to_visit);
    first->type = ENTRY_FOLDER;
    first->full_path = st->start;
    c->session.run_state = std::move(st);
    return client_post_yield(c, {list_engine, ListEvent::NextFolder});
}

}  // namespace engine
