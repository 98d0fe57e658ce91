// The delete machine: works through the client's delete list from the front; a folder is entered and listed
// first, its entries are put in front of it, and it is removed ("RMD") after them; a file or a link is
// deleted ("DELE") from its parent folder. The first refused "DELE" or "RMD" ends the delete.
#include "base/paths.h"
#include "engine/client/transfer_utils.h"
#include "engine/ftp/ftp_commands.h"
#include "engine/ftp/ftp_data.h"
#include "engine/ftp/ftp_file_work.h"
#include "engine/ftp/ftp_transfer.h"

namespace engine {

namespace {

enum class DeleteEvent : int {
    Next = FTP_DELETE_START,
    FolderEntered = 10152,
    FolderListed = 10153,
    ParentEnteredForRmd = 10154,
    ParentEnteredForDele = 10155,
};

constexpr EventName<DeleteEvent> DELETE_EVENTS[] = {
    {DeleteEvent::Next, "next entry"},
    {DeleteEvent::FolderEntered, "folder entered"},
    {DeleteEvent::FolderListed, "folder listed"},
    {DeleteEvent::ParentEnteredForRmd, "parent entered for RMD"},
    {DeleteEvent::ParentEnteredForDele, "parent entered for DELE"},
};
constexpr EventMachine<DeleteEvent> DELETE_MACHINE{"FTP delete", DELETE_EVENTS};

constexpr int DELETE_EXPANDED = 1;  // bit of FileEntry::work: the folder's contents are already queued
constexpr int DELETE_DEPTH_SHIFT = 1;  // FileEntry::work above that bit: the folder levels below the given entries

int remove_entries(int event, TransferClient* c, int r);

int thunk(int event, void* owner, int r) { return remove_entries(event, static_cast<TransferClient*>(owner), r); }

void post(TransferClient* c, FtpStepFn step, DeleteEvent event) {
    ftp_post_or_fail(c, step, thunk, static_cast<int>(event));
}

// Ends the delete with a result; what is left of the list goes.
int end_delete(TransferClient* c, int r) {
    list_free_entries(ftp_state(c->session).delete_list);
    client_deliver(c, r);
    return 0;
}

int remove_entries(int event, TransferClient* c, int r) {
    client_trace(c, DELETE_MACHINE, event, r);
    ClientSession& cs = c->session;
    FtpState& fs = ftp_state(cs);
    switch (static_cast<DeleteEvent>(event)) {
        case DeleteEvent::Next: {
            if (fs.delete_list.empty() || r != 0) return end_delete(c, r);
            FileEntry* e = fs.delete_list.first;
            std::string path = e->full_path.empty() ? e->name : e->full_path;
            path_join_remote(path, cs.current_remote_folder);
            if (e->type == ENTRY_FOLDER && !(e->work & DELETE_EXPANDED)) {
                if (xfer_folder_too_deep(cs, e->work >> DELETE_DEPTH_SHIFT, true)) return end_delete(c, 1);
                e->work |= DELETE_EXPANDED;
                cs.target_path = path;
                ftp_post_cwd(c, thunk, static_cast<int>(DeleteEvent::FolderEntered));
                return 0;
            }
            // A file, a link (deleted itself, never entered) or a folder whose contents are gone.
            bool folder = e->type == ENTRY_FOLDER;
            cs.argument_text = xfer_remote_base_name(path);
            std::string parent = xfer_remote_parent(path);
            list_remove_entry(e, fs.delete_list);
            FtpStepFn step = folder ? ftp_step_rmdir : ftp_step_delete;
            if (parent == cs.current_remote_folder) {
                post(c, step, DeleteEvent::Next);
            } else {
                cs.target_path = parent;
                ftp_post_cwd(
                    c, thunk,
                    static_cast<int>(folder ? DeleteEvent::ParentEnteredForRmd : DeleteEvent::ParentEnteredForDele));
            }
            return 0;
        }
        case DeleteEvent::ParentEnteredForRmd:
        case DeleteEvent::ParentEnteredForDele:
            if (r != 0) return end_delete(c, r);
            post(c, event == static_cast<int>(DeleteEvent::ParentEnteredForRmd) ? ftp_step_rmdir : ftp_step_delete,
                 DeleteEvent::Next);
            return 0;
        case DeleteEvent::FolderEntered:
            if (r != 0) return end_delete(c, r);
            list_free_entries(fs.delete_listing);
            fs.listing_target = &fs.delete_listing;
            fs.listing_insert_mode = 0;
            fs.listing_local_folder.clear();
            fs.listing_state_bits = 0;
            client_push_operation(c, ftp_delete_engine, static_cast<int>(DeleteEvent::FolderListed),
                                  ftp_list_driver(cs), FTP_LIST_START);
            return 0;
        case DeleteEvent::FolderListed:
            fs.listing_target = nullptr;
            if (r != 0) return end_delete(c, 1);
            const std::int32_t depth = ((fs.delete_list.first->work >> DELETE_DEPTH_SHIFT) + 1) << DELETE_DEPTH_SHIFT;
            while (FileEntry* e = fs.delete_listing.last) {
                auto owned = fs.delete_listing.unlink(e);
                owned->work = depth;
                owned->full_path = owned->name;
                path_join_remote(owned->full_path, cs.current_remote_folder);
                fs.delete_list.push_front(std::move(owned));
            }
            post(c, client_step_finish_ok, DeleteEvent::Next);
            return 0;
    }
    return client_unexpected_event(c, DELETE_MACHINE, event);
}

}  // namespace

int ftp_delete_engine(int event, TransferClient* client, int result) { return remove_entries(event, client, result); }

int ftp_start_delete(TransferClient* client, const FileEntryList& entries) {
    FtpState& fs = ftp_state(client->session);
    list_free_entries(fs.delete_list);
    for (const FileEntry* e = entries.first; e; e = e->next) {
        FileEntry* copy = list_append_entry(fs.delete_list);
        file_entry_copy(*copy, *e);
        copy->work = 0;
    }
    // One yield before the first step, so that the starter returns before anything completes.
    return client_post_step(client, client_step_finish_ok, thunk, static_cast<int>(DeleteEvent::Next));
}

}  // namespace engine
