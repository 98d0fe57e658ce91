// The remote delete driver of every protocol (transfer_driver.h): works through the delete list from the front; a
// folder is checked where the protocol can tell a link from a folder only that way (a link to a folder is removed
// as a link, never entered), entered and listed first, its entries are put in front of it, and it is removed after
// them; a file or a link is removed. The first refused removal ends the delete.
#include "base/paths.h"
#include "engine/client/protocol_ops.h"
#include "engine/client/transfer_driver.h"
#include "engine/client/transfer_steps.h"
#include "engine/client/transfer_utils.h"

namespace engine {

namespace {

constexpr EventName<DeleteEvent> DELETE_EVENTS[] = {
    {DeleteEvent::Next, "next entry"},
    {DeleteEvent::FolderChecked, "folder checked"},
    {DeleteEvent::FolderEntered, "folder entered"},
    {DeleteEvent::FolderListed, "folder listed"},
    {DeleteEvent::ParentEnteredForRmd, "parent entered for removing a folder"},
    {DeleteEvent::ParentEnteredForDele, "parent entered for deleting a file"},
};
constexpr EventMachine<DeleteEvent> DELETE_MACHINE{"Delete", DELETE_EVENTS};

constexpr int DELETE_EXPANDED = 1;     // bit of FileEntry::work: the folder's contents are already queued
constexpr int DELETE_DEPTH_SHIFT = 1;  // FileEntry::work above that bit: the folder levels below the given entries

// The delete's job record.
struct DeleteJob : RunState {
    FileEntryList entries;  // what is still to delete, in order
    FileEntryList listing;  // the folder in hand, as listed
    std::string path;       // the entry in hand (full path)
};

DeleteJob& job_of(TransferClient* c) { return static_cast<DeleteJob&>(*c->session.job); }
const TransferSteps& steps_of(TransferClient* c) { return *c->ops->steps; }

// The delete ends with `result`; its job goes first, so that the completion may start the next one.
void finish(TransferClient* c, StepResult result) {
    c->session.job.reset();
    client_deliver(c, result);
}

void run(TransferClient* c, const XferStep& step, DeleteEvent event) {
    if (xfer_begin_step(c, step, {xfer_delete_engine, event}) != 0) finish(c, StepResult::Failed);
}

// One yield, then `event` with Ok.
void yield_to(TransferClient* c, DeleteEvent event) {
    if (client_post_yield(c, {xfer_delete_engine, event}) != 0) finish(c, StepResult::Failed);
}

void enter(TransferClient* c, const std::string& folder, DeleteEvent event) {
    if (client_in_remote_folder(c, folder)) {
        xfer_delete_engine(event, c, StepResult::Ok);
        return;
    }
    run(c, steps_of(c).enter(c, folder), event);
}

// Removes the entry in hand (taken off the list): from its folder where the protocol names files in it.
void remove_entry(TransferClient* c, bool folder) {
    const std::string& path = job_of(c).path;
    const TransferSteps& steps = steps_of(c);
    const std::string parent = xfer_remote_parent(path);
    if (!steps.relative_names || parent == c->session.current_remote_folder) {
        run(c, steps.remove(c, path, folder), DeleteEvent::Next);
        return;
    }
    enter(c, parent, folder ? DeleteEvent::ParentEnteredForRmd : DeleteEvent::ParentEnteredForDele);
}

}  // namespace

void xfer_delete_engine(DeleteEvent event, TransferClient* c, StepResult r) {
    client_trace(c, DELETE_MACHINE, event, r);
    if (!c->session.job) return client_unexpected_event(c, DELETE_MACHINE, event);
    ClientSession& cs = c->session;
    DeleteJob& job = job_of(c);
    const TransferSteps& steps = steps_of(c);
    switch (event) {
        case DeleteEvent::Next: {
            if (job.entries.empty() || r != StepResult::Ok) return finish(c, r);
            FileEntry* e = job.entries.first;
            job.path = e->full_path.empty() ? e->name : e->full_path;
            path_join_remote(job.path, cs.current_remote_folder);
            if (e->type == ENTRY_FOLDER && !(e->work & DELETE_EXPANDED)) {
                if (xfer_folder_too_deep(cs, e->work >> DELETE_DEPTH_SHIFT, "delete"))
                    return finish(c, StepResult::Failed);
                e->work |= DELETE_EXPANDED;
                if (steps.check_folder != nullptr)
                    run(c, steps.check_folder(c, job.path), DeleteEvent::FolderChecked);
                else
                    enter(c, job.path, DeleteEvent::FolderEntered);
                return;
            }
            // A file, a link (deleted itself, never entered) or a folder whose contents are gone.
            const bool folder = e->type == ENTRY_FOLDER;
            list_remove_entry(e, job.entries);
            remove_entry(c, folder);
            return;
        }
        case DeleteEvent::FolderChecked:
            if (r == StepResult::NotAFolder) {
                // Not a folder itself (a link to one, or a file): removed as it is, never entered.
                list_remove_entry(job.entries.first, job.entries);
                remove_entry(c, false);
                return;
            }
            if (r != StepResult::Ok) return finish(c, r);
            enter(c, job.path, DeleteEvent::FolderEntered);
            return;
        case DeleteEvent::ParentEnteredForRmd:
        case DeleteEvent::ParentEnteredForDele:
            if (r != StepResult::Ok) return finish(c, r);
            run(c, steps.remove(c, job.path, event == DeleteEvent::ParentEnteredForRmd), DeleteEvent::Next);
            return;
        case DeleteEvent::FolderEntered:
            if (r != StepResult::Ok) return finish(c, r);
            list_free_entries(job.listing);
            run(c, steps.list(c, &job.listing, true), DeleteEvent::FolderListed);
            return;
        case DeleteEvent::FolderListed: {
            if (r != StepResult::Ok) return finish(c, StepResult::Failed);
            const std::int32_t depth = ((job.entries.first->work >> DELETE_DEPTH_SHIFT) + 1) << DELETE_DEPTH_SHIFT;
            while (FileEntry* e = job.listing.last) {
                auto owned = job.listing.unlink(e);
                owned->work = depth;
                owned->full_path = owned->name;
                path_join_remote(owned->full_path, cs.current_remote_folder);
                job.entries.push_front(std::move(owned));
            }
            yield_to(c, DeleteEvent::Next);
            return;
        }
    }
    return client_unexpected_event(c, DELETE_MACHINE, event);
}

int xfer_start_delete(TransferClient* client, const FileEntryList& entries) {
    auto job = std::make_unique<DeleteJob>();
    for (const FileEntry* e = entries.first; e; e = e->next) {
        FileEntry* copy = list_append_entry(job->entries);
        file_entry_copy(*copy, *e);
        copy->work = 0;
    }
    client->session.job = std::move(job);
    // One yield before the first step, so that the starter returns before anything completes.
    if (client_post_yield(client, {xfer_delete_engine, DeleteEvent::Next}) == 0) return 0;
    client->session.job.reset();
    return 1;
}

}  // namespace engine
