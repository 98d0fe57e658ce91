// The SFTP delete engine: works through the delete list from the front; a folder is checked (a link
// to a folder is removed as a link, never entered), entered and listed first, its entries are put in
// front of it and it is removed after them; a file or a link is removed. The listing keeps what
// READDIR says of each entry, so a link inside the tree is removed itself and what it names is never
// touched. The first refused removal ends the delete.
#include "base/paths.h"
#include "engine/client/transfer_utils.h"
#include "engine/sftp/sftp_list.h"
#include "engine/sftp/sftp_requests.h"
#include "engine/sftp/sftp_step.h"
#include "engine/sftp/sftp_transfer.h"

namespace ssh {

using engine::ClientSession;
using engine::FileEntry;
using engine::TransferClient;

namespace {

enum class DeleteEvent : int {
    Next = SFTP_DELETE_START,
    FolderEntered = 181,
    FolderListed = 182,
    FolderChecked = 183,
};
constexpr engine::EventName<DeleteEvent> DELETE_EVENTS[] = {
    {DeleteEvent::Next, "next entry"},
    {DeleteEvent::FolderEntered, "folder entered"},
    {DeleteEvent::FolderListed, "folder listed"},
    {DeleteEvent::FolderChecked, "folder checked"},
};
constexpr engine::EventMachine<DeleteEvent> DELETE_MACHINE{"SFTP delete", DELETE_EVENTS};

constexpr int DELETE_EXPANDED = 1;  // bit of FileEntry::work: the folder's contents are already queued
constexpr int DELETE_DEPTH_SHIFT = 1;  // FileEntry::work above that bit: the folder levels below the given entries

int remove_entries(int event, TransferClient* c, int r);
int thunk(int event, void* owner, int r) { return remove_entries(event, static_cast<TransferClient*>(owner), r); }

void post(TransferClient* c, int (*step)(engine::AsyncSocket*), DeleteEvent event) {
    if (engine::client_post_step(c, step, thunk, static_cast<int>(event)) != 0) engine::client_deliver(c, 1);
}

int end_delete(TransferClient* c, int r) {
    engine::list_free_entries(sftp_state(c->session).delete_list);
    engine::client_deliver(c, r);
    return 0;
}

int remove_entries(int event, TransferClient* c, int r) {
    engine::client_trace(c, DELETE_MACHINE, event, r);
    ClientSession& cs = c->session;
    SftpState& st = sftp_state(cs);
    switch (static_cast<DeleteEvent>(event)) {
        case DeleteEvent::Next: {
            if (st.delete_list.empty() || r != 0) return end_delete(c, r);
            FileEntry* e = st.delete_list.first;
            cs.target_path = e->full_path.empty() ? e->name : e->full_path;
            engine::path_join_remote(cs.target_path, cs.current_remote_folder);
            if (e->type == engine::ENTRY_FOLDER && !(e->work & DELETE_EXPANDED)) {
                if (engine::xfer_folder_too_deep(cs, e->work >> DELETE_DEPTH_SHIFT, true)) return end_delete(c, 1);
                e->work |= DELETE_EXPANDED;
                post(c, sftp_step_lstat_kind, DeleteEvent::FolderChecked);
                return 0;
            }
            const bool folder = e->type == engine::ENTRY_FOLDER;
            engine::list_remove_entry(e, st.delete_list);
            post(c, folder ? sftp_step_rmdir : sftp_step_remove, DeleteEvent::Next);
            return 0;
        }
        case DeleteEvent::FolderChecked:
            if (r == SFTP_KIND_OTHER) {
                // Not a folder itself (a link to one, or a file): removed as it is, never entered.
                engine::list_remove_entry(st.delete_list.first, st.delete_list);
                post(c, sftp_step_remove, DeleteEvent::Next);
                return 0;
            }
            if (r != SFTP_KIND_FOLDER) return end_delete(c, r);
            post(c, sftp_step_cd, DeleteEvent::FolderEntered);
            return 0;
        case DeleteEvent::FolderEntered:
            if (r != 0) return end_delete(c, r);
            engine::list_free_entries(st.delete_listing);
            sftp_listing_into(c, &st.delete_listing, true);
            post(c, sftp_step_list, DeleteEvent::FolderListed);
            return 0;
        case DeleteEvent::FolderListed:
            st.listing_target = nullptr;
            st.handle.clear();
            if (r != 0) return end_delete(c, 1);
            const std::int32_t depth = ((st.delete_list.first->work >> DELETE_DEPTH_SHIFT) + 1) << DELETE_DEPTH_SHIFT;
            while (FileEntry* e = st.delete_listing.last) {
                auto owned = st.delete_listing.unlink(e);
                owned->work = depth;
                owned->full_path = owned->name;
                engine::path_join_remote(owned->full_path, cs.current_remote_folder);
                st.delete_list.push_front(std::move(owned));
            }
            post(c, engine::client_step_finish_ok, DeleteEvent::Next);
            return 0;
    }
    return engine::client_unexpected_event(c, DELETE_MACHINE, event);
}

}  // namespace

int sftp_delete_engine(int event, TransferClient* client, int result) { return remove_entries(event, client, result); }

int sftp_start_delete(TransferClient* client, const engine::FileEntryList& entries) {
    SftpState& st = sftp_state(client->session);
    engine::list_free_entries(st.delete_list);
    for (const FileEntry* e = entries.first; e; e = e->next) {
        FileEntry* copy = engine::list_append_entry(st.delete_list);
        engine::file_entry_copy(*copy, *e);
        copy->work = 0;
    }
    // One yield before the first step, so that the starter returns before anything completes.
    return engine::client_post_step(client, engine::client_step_finish_ok, thunk, static_cast<int>(DeleteEvent::Next));
}

}  // namespace ssh
