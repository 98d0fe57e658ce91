// The download of one file: its attributes (TransferSteps::attributes: "MDTM", and "SIZE" when the rules compare
// sizes, then "TYPE"), and, as the per-file machine decided, the data address (TransferSteps::address: "PASV" or
// "PORT", and "REST" when resuming) and the data (TransferSteps::move: "RETR") into the target's partial file
// beside it (download_target.h), which the machine opened in between, and its length check.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/time_text.h"
#include "engine/client/download_target.h"
#include "engine/client/transfer_driver.h"
#include "engine/client/transfer_utils.h"
#include "engine/ftp/ftp_commands.h"
#include "engine/ftp/ftp_data.h"
#include "engine/ftp/ftp_file_work.h"
#include "engine/ftp/ftp_transfer.h"
#include "engine/net/async_socket.h"

namespace engine {

namespace {

enum class DownloadEvent : int {
    Start = FTP_DOWNLOAD_START,
    TimeAsked = 10078,
    SizeAsked = 10079,
    TypeSet = 10080,
    Address = FTP_DOWNLOAD_ADDRESS,
    Addressed = 10081,
    Move = FTP_DOWNLOAD_DATA,
    DataMoved = 10083,
};

constexpr EventName<DownloadEvent> DOWNLOAD_EVENTS[] = {
    {DownloadEvent::Start, "start"},
    {DownloadEvent::TimeAsked, "remote time asked"},
    {DownloadEvent::SizeAsked, "remote size asked"},
    {DownloadEvent::TypeSet, "transfer type set"},
    {DownloadEvent::Address, "address"},
    {DownloadEvent::Addressed, "data address set up"},
    {DownloadEvent::Move, "move"},
    {DownloadEvent::DataMoved, "data moved"},
};
constexpr EventMachine<DownloadEvent> DOWNLOAD_MACHINE{"FTP download", DOWNLOAD_EVENTS};

int download(int event, TransferClient* c, int r);

int thunk(int event, void* owner, int r) { return download(event, static_cast<TransferClient*>(owner), r); }

// Posts the step of a request with its argument (the request's record, client_post_call).
void post(TransferClient* c, FtpStepFn step, const std::string& argument, DownloadEvent event) {
    ftp_post_call_or_fail(c, step, RequestCall{argument, {}}, thunk, static_cast<int>(event));
}

// The data socket receives into where the per-file machine opened (download_target.h): written through the
// descriptor that opened it, never opened again by name.
void download_attach(TransferClient* c, FileJob& job) {
    AsyncSocket* d = c->data;
    d->file = std::move(job.data_file);
    d->file.last_error = 0;
    sock_stream_reset(d->rx_buf, d->rx_file);
    d->rx_file = &d->file;
}

// A binary download must be as long as the server said: a stream cut short (by the server or on the way) and
// then reported complete fails here. 0 when it agrees (or nothing was announced), else 1 (logged).
int download_length_check(TransferClient* c, const FileJob& job) {
    if (job.text_mode) return 0;  // line ends change the length
    std::int64_t length = file_size(c->data->file);
    if (length < 0) return 0;
    std::uint64_t offset = job.action == DUPE_RESUME ? job.resume_offset : 0;
    return xfer_check_download_length(c->session, job.remote.name, static_cast<std::uint64_t>(length), offset,
                                      job.size_answer, ftp_state(c->session).announced_size);
}

void download_close(TransferClient* c) {
    AsyncSocket* d = c->data;
    d->rx_file = nullptr;
    file_close(d->file);
}

// The download ends with `result`, its local file closed.
int done(TransferClient* c, int result) {
    download_close(c);
    client_deliver(c, result);
    return 0;
}

int download(int event, TransferClient* c, int r) {
    client_trace(c, DOWNLOAD_MACHINE, event, r);
    const std::shared_ptr<FileJob> held = xfer_file_in_hand(c);
    if (!held) return client_unexpected_event(c, DOWNLOAD_MACHINE, event);
    FileJob& job = *held;
    const std::string& remote_name = job.remote.name;
    switch (static_cast<DownloadEvent>(event)) {
        case DownloadEvent::Start:
            if (ftp_file_begin(c, job) != 0) {
                client_deliver(c, 1);
                return 0;
            }
            post(c, ftp_step_mdtm, remote_name, DownloadEvent::TimeAsked);
            return 0;
        case DownloadEvent::TimeAsked:
            ftp_take_remote_time(c, job, r);
            // The size decides a resume of the partial file a stopped download left, too.
            if (!job.run && ((job.rules.method == DUPE_COMPARE_SIZE &&
                              xfer_local_exists(file_entry_open_path(job.local))) ||
                             (job.rules.if_smaller == DUPE_RESUME &&
                              xfer_local_exists(dl_partial_path(file_entry_open_path(job.local)))))) {
                post(c, ftp_step_image_size, remote_name, DownloadEvent::SizeAsked);
                return 0;
            }
            ftp_post_type(c, job.text_mode, thunk, static_cast<int>(DownloadEvent::TypeSet));
            return 0;
        case DownloadEvent::SizeAsked:
            ftp_take_remote_size(c, job, r);
            ftp_post_type(c, job.text_mode, thunk, static_cast<int>(DownloadEvent::TypeSet));
            return 0;
        case DownloadEvent::TypeSet: client_deliver(c, r); return 0;
        case DownloadEvent::Address:
            ftp_data_address(c, job.action == DUPE_RESUME ? std::optional(job.resume_offset) : std::nullopt, download,
                             static_cast<int>(DownloadEvent::Addressed));
            return 0;
        case DownloadEvent::Addressed: client_deliver(c, ftp_file_addressed(job, r)); return 0;
        case DownloadEvent::Move:
            download_attach(c, job);
            ftp_data_move(c, FTP_DATA_RETR, remote_name, download, static_cast<int>(DownloadEvent::DataMoved),
                          &ftp_state(c->session).announced_size);
            return 0;
        case DownloadEvent::DataMoved:
            if (r != 0 || download_length_check(c, job) != 0) return done(c, 1);
            return done(c, 0);
    }
    return client_unexpected_event(c, DOWNLOAD_MACHINE, event);
}

}  // namespace

int ftp_download_file(int event, TransferClient* client, int result) { return download(event, client, result); }

}  // namespace engine
