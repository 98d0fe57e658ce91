#include "engine/sftp/sftp_list.h"

#include <memory>

#include "base/paths.h"
#include "engine/sftp/sftp_step.h"

namespace engine {

namespace {

using S = SftpStepState;

void send_readdir(AsyncSocket* s) {
    SftpRequest r;
    sftp_begin(s, r, SFTP_READDIR);
    sftp_put_string(r, sftp_state(s).handle);
    return sftp_send(s, r, S::ListNames);
}

void send_close(AsyncSocket* s) {
    SftpRequest r;
    sftp_begin(s, r, SFTP_CLOSE);
    sftp_put_string(r, sftp_state(s).handle);
    sftp_state(s).handle.clear();
    return sftp_send(s, r, S::ListClose);
}

// Ends the step; the folder's handle is no longer of use.
void end_listing(AsyncSocket* s, StepResult result) {
    sftp_state(s).handle.clear();
    return sock_finish_step(s, result);
}

// The listing's state bits and the full and local paths of a listed entry.
void place_entry(AsyncSocket* s, const ListingCall& listing, FileEntry& e) {
    const ClientSession& cs = sftp_session(s);
    e.state |= listing.state_bits;
    const std::string& folder = cs.current_remote_folder;
    e.full_path = (folder == "/" ? std::string() : folder) + "/" + e.name;
    if (!listing.local_folder.empty())
        static_cast<void>(path_append_component(e.local_path, listing.local_folder, e.name));
}

// Takes the names of one NAME reply into the target list; false when the reply is malformed. Each entry is read
// into the one that goes to the list (no copy of it is made on the way), and the long name is passed over: nothing
// uses it, and a large listing is held whole before it reaches the script.
bool take_names(AsyncSocket* s, ListingCall& listing, SftpReply& reply, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        auto e = std::make_unique<FileEntry>();
        std::size_t long_name_length = 0;  // the server's ls-style line, which nothing here reads
        if (!sftp_read_text(reply.body, e->name) || !ssh::wire_get_string_ptr(reply.body, &long_name_length) ||
            !sftp_attrs_decode(reply.body, *e))
            return false;
        if (e->name == "." || e->name == "..") continue;
        if (!path_is_safe_component(e->name)) {
            sftp_log(s,
                     "WARNING: Skipping the listed name \"" + sftp_shown(e->name) + "\": it is not a plain file name",
                     LOG_WARNING);
            continue;
        }
        if (listing.target == nullptr) continue;
        place_entry(s, listing, *e);
        FileEntry* placed = listing.insert_mode == 1 ? listing.target->push_front(std::move(e))
                                                     : listing.target->push_back(std::move(e));
        if (listing.resolve_links && sftp_is_link(*placed)) listing.links.push_back(placed);
    }
    return true;
}

// Asks for the target of the next link, or finishes the listing.
void next_link(AsyncSocket* s, ListingCall& listing) {
    if (listing.link_index >= listing.links.size()) {
        listing.links.clear();
        return end_listing(s, listing.failed ? StepResult::Failed : StepResult::Ok);
    }
    SftpRequest r;
    sftp_begin(s, r, sftp_stat_type(sftp_state(s)));
    sftp_put_string(r, listing.links[listing.link_index]->full_path);
    return sftp_send(s, r, S::ListLink);
}

void link_answer(AsyncSocket* s, ListingCall& listing, SftpReply& reply) {
    FileEntry* e = listing.links[listing.link_index++];
    if (reply.type == SFTP_STATUS) {
        sftp_log(
            s, "WARNING: The link " + sftp_shown(e->full_path) + " points to nothing that can be read; it stays a link",
            LOG_WARNING);
        return next_link(s, listing);
    }
    FileEntry target;
    if (reply.type != SFTP_ATTRS || !sftp_attrs_decode(reply.body, target)) return end_listing(s, StepResult::Failed);
    if (target.type == ENTRY_FILE) {
        // The link lists as the file it names; a link to a folder stays a link and is never entered.
        const uint32_t permissions = e->permissions;
        e->size = target.size;
        e->size_text = target.size_text;
        e->time_stamp = target.time_stamp;
        e->file_time = target.file_time;
        e->modtime_text = target.modtime_text;
        e->type = ENTRY_FILE;
        e->permissions = permissions;
    }
    return next_link(s, listing);
}

}  // namespace

void sftp_step_list(AsyncSocket* s) {
    const ClientSession& cs = sftp_session(s);
    SftpState& st = sftp_state(s);
    if (s->step_flags & SOCK_FLAG_NEW_STEP) sftp_step_begin(s, S::ListOpendir);
    ListingCall* listing = client_call<ListingCall>(cs.client);  // what to list into, and the links on the way
    if (!listing) return end_listing(s, StepResult::Failed);
    if (sftp_step_state(s) == S::ListOpendir) {
        listing->links.clear();
        listing->link_index = 0;
        listing->failed = 0;
        st.handle.clear();
        SftpRequest r;
        sftp_begin(s, r, SFTP_OPENDIR);
        sftp_put_string(r, cs.current_remote_folder);
        sftp_log(s, "ls " + sftp_shown(cs.current_remote_folder), LOG_SENT);
        return sftp_send(s, r, S::ListHandle);
    }
    SftpReply reply;
    switch (sftp_await(s, reply)) {
        case SftpAwait::wait: return;
        case SftpAwait::failed: return end_listing(s, StepResult::Failed);
        case SftpAwait::reply: break;
    }
    if (reply.id != st.last_id) return end_listing(s, StepResult::Failed);
    switch (sftp_step_state(s)) {
        case S::ListHandle: {
            if (reply.type == SFTP_STATUS) {
                std::string message;
                uint32_t code = 0;
                sftp_read_status(reply, &code, &message);
                sftp_log(s,
                         "ERROR: Could not list folder " + sftp_shown(cs.current_remote_folder) +
                             (message.empty() ? std::string() : ": " + sftp_shown(message)),
                         LOG_ERROR);
                return end_listing(s, StepResult::Failed);
            }
            if (reply.type != SFTP_HANDLE || !sftp_read_text(reply.body, st.handle) || st.handle.empty())
                return end_listing(s, StepResult::Failed);
            return send_readdir(s);
        }
        case S::ListNames: {
            if (reply.type == SFTP_NAME) {
                uint32_t count = 0;
                if (wire_get_u32_checked(reply.body, &count) != 0) return end_listing(s, StepResult::Failed);
                if (count < 1) return send_close(s);
                if (!take_names(s, *listing, reply, count)) return end_listing(s, StepResult::Failed);
                return send_readdir(s);
            }
            uint32_t code = 0;
            if (reply.type != SFTP_STATUS || !sftp_read_status(reply, &code)) return end_listing(s, StepResult::Failed);
            listing->failed = code == SFTP_EOF ? 0 : 1;
            return send_close(s);
        }
        case S::ListClose:
            if (reply.type != SFTP_STATUS) return end_listing(s, StepResult::Failed);
            if (listing->failed == 1) {
                sftp_log(s, "Failed to list folder", LOG_WARNING);
                listing->links.clear();
                return end_listing(s, StepResult::Failed);
            }
            sftp_log(s, "Successfully listed folder", LOG_INFO);
            return next_link(s, *listing);
        case S::ListLink: return link_answer(s, *listing, reply);
        default: break;
    }
    return end_listing(s, StepResult::Failed);
}

}  // namespace engine
