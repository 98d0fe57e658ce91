// The per-file download machine: "MDTM" (and "SIZE" when the rules compare sizes), "TYPE", the duplicate-file
// decision, the data transfer ("REST" when resuming, "RETR") into a temporary file beside the target, the
// hash check, and the file put in place with the server's time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/base/time_text.h"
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
    TypeSet = 100772,
    DataMoved = 10083,
    HashAsked = 10087,
};

constexpr EventName<DownloadEvent> DOWNLOAD_EVENTS[] = {
    {DownloadEvent::Start, "start"},
    {DownloadEvent::TimeAsked, "remote time asked"},
    {DownloadEvent::SizeAsked, "remote size asked"},
    {DownloadEvent::TypeSet, "transfer type set"},
    {DownloadEvent::DataMoved, "data moved"},
    {DownloadEvent::HashAsked, "remote hash asked"},
};
constexpr EventMachine<DownloadEvent> DOWNLOAD_MACHINE{"FTP download", DOWNLOAD_EVENTS};

int download(int event, TransferClient* c, int r);

int thunk(int event, void* owner, int r) { return download(event, static_cast<TransferClient*>(owner), r); }

void post(TransferClient* c, FtpStepFn step, DownloadEvent event) {
    ftp_post_or_fail(c, step, thunk, static_cast<int>(event));
}

// True while the temporary file's name still names the file this download created and wrote: another local
// user who can write the folder may have put a link or a file of theirs in its place.
bool temp_still_ours(const FtpState& fs) {
    struct stat st;
    return ::lstat(fs.temp_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == fs.temp_dev &&
           st.st_ino == fs.temp_ino;
}

// Opens the target itself for a resume: never through a link, and only when it is a regular file.
int open_resume_target(TransferClient* c, const std::string& target) {
    int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
        errno = EINVAL;
    }
    if (fd < 0 && (errno == ELOOP || errno == EINVAL))
        ftp_log(c, "ERROR: The local file " + target + " is a link or no regular file; it is not resumed", LOG_ERROR);
    return fd;
}

// Opens where the bytes go: the target itself when resuming, else a temporary file beside it. Either file is
// written through the descriptor that opened it, never opened again by name.
int download_open(TransferClient* c) {
    FtpState& fs = ftp_state(c->session);
    AsyncSocket* d = c->data;
    const std::string& target = fs.local_work.full_path;
    fs.temp_path.clear();
    fs.target_existed = xfer_local_exists(target);
    int fd;
    int mode = FILE_MODE_APPEND;
    if (fs.dupe_action == DUPE_RESUME) {
        fd = open_resume_target(c, target);
        file_set_path(d->file, target);
    } else {
        fd = xfer_open_temp_beside(target, &fs.temp_path);
        struct stat st;
        if (fd >= 0 && ::fstat(fd, &st) == 0) {
            fs.temp_dev = st.st_dev;
            fs.temp_ino = st.st_ino;
        }
        file_set_path(d->file, fs.temp_path);
        mode = FILE_MODE_WRITE;
    }
    if (fd < 0 || file_adopt(d->file, fd, mode) != 0) {
        ftp_log(c, "Could not open local file", LOG_ERROR);
        if (!fs.temp_path.empty() && temp_still_ours(fs)) ::unlink(fs.temp_path.c_str());
        fs.temp_path.clear();
        return 1;
    }
    d->file.last_error = 0;
    sock_stream_reset(d->rx_buf, d->rx_file);
    d->rx_file = &d->file;
    return 0;
}

// A binary download must be as long as the server said: a stream cut short (by the server or on the way) and
// then reported complete fails here. 0 when it agrees (or nothing was announced), else 1 (logged).
int download_length_check(TransferClient* c) {
    FtpState& fs = ftp_state(c->session);
    if (fs.ascii_flag) return 0;  // line ends change the length
    std::int64_t length = file_size(c->data->file);
    if (length < 0) return 0;
    std::uint64_t offset = fs.dupe_action == DUPE_RESUME ? fs.resume_offset : 0;
    return xfer_check_download_length(c->session, fs.remote_work.name, static_cast<std::uint64_t>(length), offset,
                                      fs.size_answer, fs.announced_size);
}

void download_close(TransferClient* c) {
    AsyncSocket* d = c->data;
    d->rx_file = nullptr;
    file_close(d->file);
}

// A failed download: the old file stays; a new file that never existed keeps what arrived, for a later resume.
// When nothing arrived (the server refused the file) no file is left behind: an empty one would look complete.
// A synchronisation run keeps nothing: its next run would take a cut-short file for a changed one.
int download_failed(TransferClient* c, int result, bool keep_partial) {
    FtpState& fs = ftp_state(c->session);
    download_close(c);
    if (!fs.temp_path.empty()) {
        struct stat st;
        bool ours = temp_still_ours(fs);  // a name someone else swapped is left alone
        bool arrived = ours && ::lstat(fs.temp_path.c_str(), &st) == 0 && st.st_size > 0;
        if (keep_partial && c->session.run_flag != 1 && arrived && !fs.target_existed)
            (void)::rename(fs.temp_path.c_str(), fs.local_work.full_path.c_str());
        else if (ours)
            ::unlink(fs.temp_path.c_str());
        fs.temp_path.clear();
    }
    client_deliver(c, result != 0 ? result : 1);
    return 0;
}

// The download arrived whole (and matched): put it in place and give it the server's time.
int download_finish(TransferClient* c) {
    ClientSession& cs = c->session;
    FtpState& fs = ftp_state(cs);
    const std::string& target = fs.local_work.full_path;
    if (fs.dupe_action == DUPE_RENAME && xfer_local_exists(target)) {
        std::string kept = target;
        if (!kept.empty() && kept.back() == '/') kept.pop_back();
        kept += cs.rename_suffix;
        if (::rename(target.c_str(), kept.c_str()) != 0) {
            ftp_log(c, "ERROR: Could not rename local file " + target + " to " + kept + ": " + std::strerror(errno),
                    LOG_ERROR);
            return download_failed(c, 1, false);
        }
        ftp_log(c, "Renaming duplicate file based on user defined rules", LOG_INFO);
    }
    if (!fs.temp_path.empty()) {
        if (!temp_still_ours(fs)) {
            ftp_log(c,
                    "ERROR: The temporary file " + fs.temp_path + " was replaced by another file; " + target +
                        " is left as it was",
                    LOG_ERROR);
            fs.temp_path.clear();
            return download_failed(c, 1, false);
        }
        if (::rename(fs.temp_path.c_str(), target.c_str()) != 0) {
            ftp_log(c, "ERROR: Could not replace local file " + target + ": " + std::strerror(errno), LOG_ERROR);
            return download_failed(c, 1, false);
        }
        fs.temp_path.clear();
    }
    if (fs.remote_attrs.file_time != 0) ftp_set_local_mtime(target, fs.remote_attrs.file_time);
    client_deliver(c, 0);
    return 0;
}

int download(int event, TransferClient* c, int r) {
    client_trace(c, DOWNLOAD_MACHINE, event, r);
    ClientSession& cs = c->session;
    FtpState& fs = ftp_state(cs);
    const std::string& remote_name = fs.remote_work.name;
    switch (static_cast<DownloadEvent>(event)) {
        case DownloadEvent::Start:
            if (ftp_file_begin(c, remote_name) != 0) {
                client_deliver(c, 1);
                return 0;
            }
            fs.temp_path.clear();
            cs.argument_text = remote_name;
            post(c, ftp_step_mdtm, DownloadEvent::TimeAsked);
            return 0;
        case DownloadEvent::TimeAsked:
            ftp_take_remote_time(c, r);
            if (cs.run_flag != 1 && fs.download_rules.method == DUPE_COMPARE_SIZE &&
                xfer_local_exists(fs.local_work.full_path)) {
                cs.argument_text = remote_name;
                post(c, ftp_step_image_size, DownloadEvent::SizeAsked);
                return 0;
            }
            ftp_post_type(c, fs.ascii_flag != 0, thunk, static_cast<int>(DownloadEvent::TypeSet));
            return 0;
        case DownloadEvent::SizeAsked:
            ftp_take_remote_size(c, r);
            ftp_post_type(c, fs.ascii_flag != 0, thunk, static_cast<int>(DownloadEvent::TypeSet));
            return 0;
        case DownloadEvent::TypeSet:
            if (r != 0) {
                client_deliver(c, r);
                return 0;
            }
            fs.resume_offset = 0;
            fs.dupe_action = xfer_dupe_download_action(fs.remote_attrs, fs.local_work, cs.time_skew, fs.download_rules,
                                                       &fs.resume_offset);
            ftp_settle_dupe_action(c);
            if (fs.dupe_action == DUPE_SKIP) {
                client_deliver(c, 0);
                return 0;
            }
            fs.rest_wanted = fs.dupe_action == DUPE_RESUME ? 1 : 0;
            fs.before_command = download_open;
            fs.data_argument = remote_name;
            ftp_data_run(c, FTP_DATA_RETR, download, static_cast<int>(DownloadEvent::DataMoved));
            return 0;
        case DownloadEvent::DataMoved:
            fs.before_command = nullptr;
            if (r != 0) return download_failed(c, 1, true);
            if (download_length_check(c) != 0) return download_failed(c, 1, true);
            download_close(c);
            if (cs.verify == 1) {
                ftp_verify_start(c, true, thunk, static_cast<int>(DownloadEvent::HashAsked));
                return 0;
            }
            return download_finish(c);
        case DownloadEvent::HashAsked: {
            int failed = ftp_verify_result(c, true, r, fs.temp_path.empty() ? fs.local_work.full_path : fs.temp_path);
            return failed ? download_failed(c, failed, false) : download_finish(c);
        }
    }
    return client_unexpected_event(c, DOWNLOAD_MACHINE, event);
}

}  // namespace

int ftp_download_passive(int event, TransferClient* client, int result) { return download(event, client, result); }
int ftp_download_active(int event, TransferClient* client, int result) { return download(event, client, result); }

}  // namespace engine
