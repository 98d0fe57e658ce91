// The listing machine: "TYPE A", the listing itself as a data transfer ("LIST" or "NLST") into the listing
// target, then a probe of each new link with "CWD" (a link the server can enter is a link to a folder and stays
// a link, never followed; any other becomes a file), and finally the change back into the current folder.
#include <string>
#include <unordered_set>
#include <vector>

#include "base/paths.h"
#include "engine/client/transfer_utils.h"
#include "engine/ftp/ftp_commands.h"
#include "engine/ftp/ftp_data.h"
#include "engine/ftp/listing_parser.h"
#include "engine/net/async_socket.h"

namespace engine {

namespace {

using ListEvent = FtpListEvent;

constexpr EventName<ListEvent> LIST_EVENTS[] = {
    {ListEvent::Start, "start"},
    {ListEvent::TypeSet, "TYPE A answered"},
    {ListEvent::Listed, "listing received"},
    {ListEvent::LinkProbed, "link probed"},
    {ListEvent::BackInFolder, "back in the folder"},
};
constexpr EventMachine<ListEvent> LIST_MACHINE{"FTP listing", LIST_EVENTS};

// Probes the current link with "CWD" and its full path, so that an earlier probe that entered a folder does not
// change what the name means.
int probe(TransferClient* c, const ListingCall& listing) {
    std::string path = listing.links[listing.link_index]->name;
    path_join_remote(path, c->session.current_remote_folder);
    return client_post_call(c, ftp_step_probe_folder, PathCall{std::move(path)},
                            {ftp_list_folder, ListEvent::LinkProbed});
}

}  // namespace

void ftp_list_folder(FtpListEvent event, TransferClient* c, StepResult r) {
    client_trace(c, LIST_MACHINE, event, r);
    ClientSession& cs = c->session;
    // The record the machine was pushed with: what to list into, and the links on the way.
    ListingCall* listing = client_operation_call<ListingCall>(c);
    if (!listing) return client_unexpected_event(c, LIST_MACHINE, event);
    switch (event) {
        case ListEvent::Start:
            if (ftp_prepare_data_tls(c) != StepResult::Ok) {
                client_deliver(c, StepResult::Failed);
                return;
            }
            ftp_post_type(c, true, {ftp_list_folder, ListEvent::TypeSet});
            return;
        case ListEvent::TypeSet:
            if (r != StepResult::Ok) {
                client_deliver(c, r);
                return;
            }
            sock_stream_reset(c->data->rx_buf, c->data->rx_file);
            ftp_data_transfer(c, std::nullopt, FTP_DATA_LIST, {}, nullptr, {ftp_list_folder, ListEvent::Listed});
            return;
        case ListEvent::Listed: {
            if (r != StepResult::Ok) {
                sock_stream_reset(c->data->rx_buf, c->data->rx_file);
                client_deliver(c, StepResult::Failed);
                return;
            }
            FileEntryList scratch;
            FileEntryList& target = listing->target ? *listing->target : scratch;
            std::vector<std::string> unsafe;
            int links = 0;
            std::unordered_set<const FileEntry*> before;
            for (FileEntry* e = target.first; e; e = e->next) before.insert(e);
            int parsed = 0;
            if (cs.name_list)
                ftp_nlst_to_entries(target, c->data->rx_buf, cs.current_remote_folder, listing->state_bits,
                                    listing->insert_mode, listing->local_folder, &unsafe);
            else
                parsed = ftp_listing_to_entries(target, c->data->rx_buf, cs.current_remote_folder, listing->state_bits,
                                                listing->insert_mode, listing->local_folder, &links, &unsafe);
            sock_stream_reset(c->data->rx_buf, c->data->rx_file);
            if (parsed == LISTING_UNKNOWN_FORMAT && cs.run_flag) {
                // A run would take the folder for empty: delete the other side's files or copy everything again.
                client_log(
                    c->session, 1,
                    "ERROR: The listing of " + cs.current_remote_folder + " is in a format this client cannot read",
                    LOG_ERROR);
                client_deliver(c, StepResult::Failed);
                return;
            }
            for (const std::string& name : unsafe)
                client_log(c->session, 1,
                           "WARNING: Skipping the listed name \"" + name + "\": it is not a plain file or folder name",
                           LOG_WARNING);
            // The links among the new entries.
            listing->links.clear();
            listing->link_index = 0;
            for (FileEntry* e = target.first; e; e = e->next)
                if (e->type == ENTRY_LINK && !before.count(e)) listing->links.push_back(e);
            if (listing->links.empty()) {
                client_deliver(c, StepResult::Ok);
                return;
            }
            if (probe(c, *listing) != 0) client_deliver(c, StepResult::Failed);
            return;
        }
        case ListEvent::LinkProbed: {
            // A link that the server could enter is a link to a folder: it stays a link and is never followed.
            listing->links[listing->link_index]->type = r == StepResult::Ok ? ENTRY_LINK : ENTRY_FILE;
            if (++listing->link_index < listing->links.size()) {
                if (probe(c, *listing) != 0) client_deliver(c, StepResult::Failed);
                return;
            }
            listing->links.clear();
            if (client_post_call(c, ftp_step_cwd, PathCall{cs.current_remote_folder},
                                 {ftp_list_folder, ListEvent::BackInFolder}) != 0)
                client_deliver(c, StepResult::Failed);
            return;
        }
        case ListEvent::BackInFolder:
            // Later commands name files relative to this folder: a failed change back fails the listing.
            client_deliver(c, r == StepResult::Ok ? StepResult::Ok : StepResult::Failed);
            return;
    }
    return client_unexpected_event(c, LIST_MACHINE, event);
}

}  // namespace engine
