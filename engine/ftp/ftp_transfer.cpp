#include "engine/ftp/ftp_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "engine/net/async_socket.h"
#include "engine/base/file_hash.h"
#include "engine/ftp/ftp_commands.h"
#include "engine/ftp/ftp_data.h"
#include "engine/base/paths.h"
#include "engine/base/time_text.h"
#include "engine/client/transfer_utils.h"

namespace engine {

namespace {

// Transfer engine events.
constexpr int TE_NEXT = FTP_TRANSFER_START;
constexpr int TE_DL_FOLDER_CWD = 10182;
constexpr int TE_DL_DONE = 10183;
constexpr int TE_UL_FOLDER_CWD = 10184;
constexpr int TE_UL_DONE = 10185;
constexpr int TE_DL_LISTED = 10186;
constexpr int TE_UL_FOLDER_MADE = 10189;
constexpr int TE_DL_PARENT = 10190;
constexpr int TE_UL_PARENT = 10191;
constexpr int TE_UL_PARENT_MADE = 10193;
constexpr int TE_RTIME = 10197;
constexpr int TE_RTIME_CWD = 10198;
constexpr int TE_WALK_CWD = 101861;
constexpr int TE_WALK_MKD = 101862;
constexpr int TE_WALK_INTO = 101863;

// Per-file download and upload events.
constexpr int DL_START = FTP_DOWNLOAD_START;
constexpr int DL_MDTM = 10078;
constexpr int DL_SIZE = 10079;
constexpr int DL_TYPE = 100772;
constexpr int DL_DATA = 10083;
constexpr int DL_HASH = 10087;
constexpr int UL_START = FTP_UPLOAD_START;
constexpr int UL_SIZE = 10128;
constexpr int UL_MDTM = 10129;
constexpr int UL_TYPE = 101272;
constexpr int UL_RENAMED = 10131;
constexpr int UL_DATA = 10134;
constexpr int UL_TIME = 10136;
constexpr int UL_HASH = 10139;

// Delete engine events.
constexpr int DE_NEXT = FTP_DELETE_START;
constexpr int DE_CWD_INTO = 10152;
constexpr int DE_LISTED = 10153;
constexpr int DE_CWD_PARENT_RMD = 10154;
constexpr int DE_CWD_PARENT_DELE = 10155;

constexpr int DELETE_EXPANDED = 1;  // bit of FileEntry::work: the folder's contents are already queued

int te_thunk(int event, void* owner, int r) {
    return ftp_transfer_engine(event, static_cast<TransferClient*>(owner), r);
}
int dl_thunk(int event, void* owner, int r) {
    return ftp_download_passive(event, static_cast<TransferClient*>(owner), r);
}
int ul_thunk(int event, void* owner, int r) {
    return ftp_upload_passive(event, static_cast<TransferClient*>(owner), r);
}
int de_thunk(int event, void* owner, int r) { return ftp_delete_engine(event, static_cast<TransferClient*>(owner), r); }

void log_line(TransferClient* c, const std::string& text, int category) { client_log(c->session, 1, text, category); }

// Posts a control step; a refused post ends the operation with 1.
void post(TransferClient* c, int (*step)(AsyncSocket*), OpCompletionFn thunk, int event) {
    if (client_post_step(c, step, thunk, event) != 0) client_deliver(c, 1);
}

const char* hash_name(int kind) { return kind == HASH_CRC32 ? "CRC32" : kind == HASH_MD5 ? "MD5" : "SHA1"; }

int (*hash_step(int kind))(AsyncSocket*) {
    return kind == HASH_CRC32 ? ftp_step_xcrc : kind == HASH_MD5 ? ftp_step_xmd5 : ftp_step_xsha1;
}

size_t hash_local(int kind, const std::string& path, std::string& out) {
    return kind == HASH_CRC32 ? hash_file_crc32(path, out)
           : kind == HASH_MD5 ? hash_file_md5(path, out)
                              : hash_file_sha1(path, out);
}

bool parse_u64(const std::string& text, std::uint64_t* out) {
    if (text.empty() || text.size() > 20) return false;
    std::uint64_t v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        std::uint64_t next = v * 10 + static_cast<std::uint64_t>(ch - '0');
        if (next / 10 != v) return false;
        v = next;
    }
    *out = v;
    return true;
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Creates an empty, unused file beside `target` for a download to go into.
int make_temp_beside(const std::string& target, std::string* temp) {
    std::string dir = xfer_local_parent(target);
    std::string base = target.substr(target.rfind('/') + 1);
    if (base.size() > 180) base.resize(180);
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 50; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".part-%012llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        std::string name = (dir.empty() ? std::string(".") : dir == "/" ? std::string() : dir) + "/." + base + suffix;
        int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            *temp = name;
            return 0;
        }
        if (errno != EEXIST) return 1;
    }
    return 1;
}

void set_local_mtime(const std::string& path, FileTime time) {
    std::int64_t secs = xfer_filetime_to_time_t(time);
    long nanos = static_cast<long>((time - xfer_time_t_to_filetime(secs)) * 100);
    timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(secs), nanos}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// ---------------------------------------------------------------- per-file download

// Opens where the bytes go: the target itself when resuming, else a temporary file beside it.
int download_open(TransferClient* c) {
    FtpState& fs = ftp_state(c->session);
    AsyncSocket* d = c->data;
    const std::string& target = fs.local_work.full_path;
    fs.temp_path.clear();
    fs.target_existed = xfer_local_exists(target);
    std::string path = target;
    int mode = FILE_MODE_APPEND;
    if (fs.dupe_action != DUPE_RESUME) {
        if (make_temp_beside(target, &fs.temp_path) != 0) {
            log_line(c, "Could not open local file", LOG_ERROR);
            return 1;
        }
        path = fs.temp_path;
        mode = FILE_MODE_WRITE;
    }
    file_set_path(d->file, path);
    if (file_open(d->file, mode) != 0) {
        log_line(c, "Could not open local file", LOG_ERROR);
        if (!fs.temp_path.empty()) ::unlink(fs.temp_path.c_str());
        fs.temp_path.clear();
        return 1;
    }
    d->file.last_error = 0;
    sock_stream_reset(d->rx_buf, d->rx_file);
    d->rx_file = &d->file;
    return 0;
}

void download_close(TransferClient* c) {
    AsyncSocket* d = c->data;
    d->rx_file = nullptr;
    file_close(d->file);
}

// A failed download: the old file stays; a new file that never existed keeps what arrived, for a later resume.
// When nothing arrived (the server refused the file) no file is left behind: an empty one would look complete.
int download_failed(TransferClient* c, int result, bool keep_partial) {
    FtpState& fs = ftp_state(c->session);
    download_close(c);
    if (!fs.temp_path.empty()) {
        struct stat st;
        bool arrived = ::stat(fs.temp_path.c_str(), &st) == 0 && st.st_size > 0;
        if (keep_partial && arrived && !fs.target_existed)
            ::rename(fs.temp_path.c_str(), fs.local_work.full_path.c_str());
        else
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
            log_line(c, "ERROR: Could not rename local file " + target + " to " + kept + ": " + std::strerror(errno),
                     LOG_ERROR);
            return download_failed(c, 1, false);
        }
        log_line(c, "Renaming duplicate file based on user defined rules", LOG_INFO);
    }
    if (!fs.temp_path.empty()) {
        if (::rename(fs.temp_path.c_str(), target.c_str()) != 0) {
            log_line(c, "ERROR: Could not replace local file " + target + ": " + std::strerror(errno), LOG_ERROR);
            return download_failed(c, 1, false);
        }
        fs.temp_path.clear();
    }
    if (fs.remote_attrs.file_time != 0) set_local_mtime(target, fs.remote_attrs.file_time);
    client_deliver(c, 0);
    return 0;
}

int download(int event, TransferClient* c, int r) {
    ClientSession& cs = c->session;
    FtpState& fs = ftp_state(cs);
    const std::string& remote_name = fs.remote_work.name;
    switch (event) {
        case DL_START:
            ftp_prepare_data_tls(c);
            fs.ascii_flag = ftp_is_ascii_transfer(remote_name, cs);
            file_entry_clear(fs.remote_attrs);
            fs.remote_attrs.size = fs.remote_work.size;
            fs.remote_attrs.file_time = fs.remote_work.file_time;
            fs.temp_path.clear();
            cs.argument_text = remote_name;
            post(c, ftp_step_mdtm, dl_thunk, DL_MDTM);
            return 0;
        case DL_MDTM: {
            FileTime t = 0;
            if (r != 0)
                log_line(c, "Could not obtain the last modification time for remote file", LOG_WARNING);
            else if (ftp_mdtm_to_filetime(cs.argument_text, t) == 0)
                fs.remote_attrs.file_time = t;
            if (fs.run_flag != 1 && fs.download_rules.method == DUPE_COMPARE_SIZE &&
                xfer_local_exists(fs.local_work.full_path)) {
                cs.argument_text = remote_name;
                post(c, ftp_step_image_size, dl_thunk, DL_SIZE);
                return 0;
            }
            post(c, fs.ascii_flag ? ftp_step_type_ascii : ftp_step_type_image, dl_thunk, DL_TYPE);
            return 0;
        }
        case DL_SIZE: {
            std::uint64_t size = 0;
            if (r != 0 || !parse_u64(cs.argument_text, &size))
                log_line(c, "Could not obtain the size of the remote file", LOG_WARNING);
            else
                fs.remote_attrs.size = size;
            post(c, fs.ascii_flag ? ftp_step_type_ascii : ftp_step_type_image, dl_thunk, DL_TYPE);
            return 0;
        }
        case DL_TYPE:
            if (r != 0) {
                client_deliver(c, r);
                return 0;
            }
            fs.resume_offset = 0;
            fs.dupe_action = xfer_dupe_download_action(fs.remote_attrs, fs.local_work, cs.time_skew, fs.download_rules,
                                                       &fs.resume_offset);
            if (fs.dupe_action == DUPE_SKIP) {
                log_line(c, "Skipping duplicate file based on user defined rules", LOG_INFO);
                client_deliver(c, 0);
                return 0;
            }
            if (fs.dupe_action == DUPE_RESUME && fs.ascii_flag == 1) {
                log_line(c, "Files cannot be resumed in ASCII mode. Overwriting file", LOG_WARNING);
                fs.dupe_action = DUPE_OVERWRITE;
            } else if (fs.dupe_action == DUPE_RESUME && fs.rest_supported == 0) {
                log_line(c, "The remote host does not support file resuming. Overwriting file", LOG_WARNING);
                fs.dupe_action = DUPE_OVERWRITE;
            }
            if (fs.dupe_action != DUPE_RESUME) fs.resume_offset = 0;
            fs.rest_wanted = fs.dupe_action == DUPE_RESUME ? 1 : 0;
            fs.before_command = download_open;
            fs.data_argument = remote_name;
            ftp_data_run(c, FTP_DATA_RETR, download, DL_DATA);
            return 0;
        case DL_DATA:
            fs.before_command = nullptr;
            if (r != 0) return download_failed(c, 1, true);
            download_close(c);
            if (cs.verify == 1) {
                cs.argument_text = remote_name;
                log_line(c, std::string("Verifying file download by comparing ") + hash_name(cs.hash_kind) + " hashes",
                         LOG_INFO);
                post(c, hash_step(cs.hash_kind), dl_thunk, DL_HASH);
                return 0;
            }
            return download_finish(c);
        case DL_HASH: {
            if (r != 0) {
                log_line(
                    c, std::string("Remote server does not support ") + hash_name(cs.hash_kind) + " hash verification",
                    LOG_ERROR);
                return download_failed(c, r, false);
            }
            std::string local;
            hash_local(cs.hash_kind, fs.temp_path.empty() ? fs.local_work.full_path : fs.temp_path, local);
            if (!ftp_hash_matches(cs.hash_kind, local, cs.argument_text)) {
                log_line(c,
                         std::string(hash_name(cs.hash_kind)) + " hash of downloaded file (" + local +
                             ") does not match that of remote file (" + cs.argument_text + ")",
                         LOG_ERROR);
                return download_failed(c, 1, false);
            }
            log_line(c, std::string(hash_name(cs.hash_kind)) + " hash matching was successful", LOG_INFO);
            return download_finish(c);
        }
        default: return 0;
    }
}

// ---------------------------------------------------------------- per-file upload

int upload_open(TransferClient* c) {
    ClientSession& cs = c->session;
    FtpState& fs = ftp_state(cs);
    AsyncSocket* d = c->data;
    file_set_path(d->file, fs.local_work.full_path);
    if (!is_regular_file(fs.local_work.full_path) || file_open(d->file, FILE_MODE_READ) != 0) {
        log_line(c, "Could not open local file", LOG_ERROR);
        return 1;
    }
    d->file.last_error = 0;
    if (fs.dupe_action == DUPE_RESUME &&
        file_seek64(static_cast<std::int64_t>(fs.resume_offset), FILE_BEGIN, d->file) < 0) {
        file_close(d->file);
        log_line(c, "Could not open local file", LOG_ERROR);
        return 1;
    }
    sock_stream_reset(d->tx_buf, d->tx_file);
    d->tx_file = &d->file;
    return 0;
}

void upload_close(TransferClient* c) {
    c->data->tx_file = nullptr;
    file_close(c->data->file);
}

int upload(int event, TransferClient* c, int r) {
    ClientSession& cs = c->session;
    FtpState& fs = ftp_state(cs);
    const std::string& remote_name = fs.remote_work.name;
    switch (event) {
        case UL_START:
            ftp_prepare_data_tls(c);
            fs.ascii_flag = ftp_is_ascii_transfer(fs.local_work.name, cs);
            file_entry_clear(fs.remote_attrs);
            fs.remote_attrs.size = fs.remote_work.size;
            fs.remote_attrs.file_time = fs.remote_work.file_time;
            cs.argument_text = remote_name;
            if (fs.run_flag == 1 || fs.upload_rules.method != DUPE_COMPARE_SIZE)
                post(c, ftp_step_mdtm, ul_thunk, UL_MDTM);
            else
                post(c, ftp_step_image_size, ul_thunk, UL_SIZE);
            return 0;
        case UL_SIZE:
        case UL_MDTM: {
            if (event == UL_SIZE) {
                std::uint64_t size = 0;
                if (r != 0 || !parse_u64(cs.argument_text, &size))
                    log_line(c, "Could not obtain the size of the remote file", LOG_WARNING);
                else
                    fs.remote_attrs.size = size;
            } else {
                FileTime t = 0;
                if (r != 0)
                    log_line(c, "Could not obtain the last modification time for remote file", LOG_WARNING);
                else if (ftp_mdtm_to_filetime(cs.argument_text, t) == 0)
                    fs.remote_attrs.file_time = t;
            }
            post(c, fs.ascii_flag ? ftp_step_type_ascii : ftp_step_type_image, ul_thunk, UL_TYPE);
            return 0;
        }
        case UL_TYPE:
            if (r != 0) {
                client_deliver(c, r);
                return 0;
            }
            if (!is_regular_file(fs.local_work.full_path)) {
                log_line(c, "Could not open local file", LOG_ERROR);
                client_deliver(c, 1);
                return 0;
            }
            fs.resume_offset = 0;
            fs.dupe_action = xfer_dupe_upload_action(fs.local_work, fs.remote_attrs, fs.upload_rules, &fs.resume_offset,
                                                     cs.time_skew);
            if (fs.dupe_action == DUPE_SKIP) {
                log_line(c, "Skipping duplicate file based on user defined rules", LOG_INFO);
                client_deliver(c, 0);
                return 0;
            }
            if (fs.dupe_action == DUPE_RESUME && fs.ascii_flag == 1) {
                log_line(c, "Files cannot be resumed in ASCII mode. Overwriting file", LOG_WARNING);
                fs.dupe_action = DUPE_OVERWRITE;
            } else if (fs.dupe_action == DUPE_RESUME && fs.rest_supported == 0) {
                log_line(c, "The remote host does not support file resuming. Overwriting file", LOG_WARNING);
                fs.dupe_action = DUPE_OVERWRITE;
            }
            if (fs.dupe_action != DUPE_RESUME) fs.resume_offset = 0;
            if (fs.dupe_action == DUPE_RENAME) {
                cs.rename_source = remote_name;
                cs.target_path = remote_name + cs.rename_suffix;
                post(c, ftp_step_rename, ul_thunk, UL_RENAMED);
                return 0;
            }
            return upload(UL_RENAMED, c, 0);
        case UL_RENAMED:
            if (fs.dupe_action == DUPE_RENAME) {
                if (r != 0) {
                    // Overwriting now would destroy the file the rules meant to keep.
                    log_line(c, "Could not rename remote file", LOG_ERROR);
                    client_deliver(c, 1);
                    return 0;
                }
                log_line(c, "Renaming duplicate file based on user defined rules", LOG_INFO);
                fs.dupe_action = DUPE_OVERWRITE;
            }
            fs.rest_wanted = fs.dupe_action == DUPE_RESUME ? 1 : 0;
            fs.before_command = upload_open;
            fs.data_argument = remote_name;
            ftp_data_run(c, FTP_DATA_STOR, upload, UL_DATA);
            return 0;
        case UL_DATA: {
            fs.before_command = nullptr;
            upload_close(c);
            if (r != 0) {
                client_deliver(c, 1);
                return 0;
            }
            FileTime t = 0;
            xfer_local_mtime(fs.local_work.full_path, t);
            ftp_filetime_to_mdtm(cs.argument_text, t);
            cs.rename_source = remote_name;
            post(c, ftp_step_set_mtime, ul_thunk, UL_TIME);
            return 0;
        }
        case UL_TIME:
            if (r != 0) log_line(c, "Could not update remote file time", LOG_WARNING);
            if (cs.verify != 1) {
                client_deliver(c, 0);
                return 0;
            }
            cs.argument_text = remote_name;
            log_line(c, std::string("Verifying file upload by comparing ") + hash_name(cs.hash_kind) + " hashes",
                     LOG_INFO);
            post(c, hash_step(cs.hash_kind), ul_thunk, UL_HASH);
            return 0;
        case UL_HASH: {
            if (r != 0) {
                log_line(
                    c, std::string("Remote server does not support ") + hash_name(cs.hash_kind) + " hash verification",
                    LOG_ERROR);
                client_deliver(c, r);
                return 0;
            }
            std::string local;
            hash_local(cs.hash_kind, fs.local_work.full_path, local);
            if (!ftp_hash_matches(cs.hash_kind, local, cs.argument_text)) {
                log_line(c,
                         std::string(hash_name(cs.hash_kind)) + " hash of local file (" + local +
                             ") does not match that of uploaded remote file (" + cs.argument_text + ")",
                         LOG_ERROR);
                client_deliver(c, 1);
                return 0;
            }
            log_line(c, std::string(hash_name(cs.hash_kind)) + " hash matching was successful", LOG_INFO);
            client_deliver(c, 0);
            return 0;
        }
        default: return 0;
    }
}

// ---------------------------------------------------------------- transfer engine

// Sets the times of the local folders a download made.
void apply_local_folder_times(FtpState& fs) {
    for (FileEntry* e = fs.local_folder_times.first; e; e = e->next) set_local_mtime(e->full_path, e->file_time);
    list_free_entries(fs.local_folder_times);
}

// Starts the walk that creates the missing folders of `target`, whose CWD was refused; ends at `end_event`.
void start_creation_walk(TransferClient* c, const std::string& target, int end_event) {
    FtpState& fs = ftp_state(c->session);
    fs.create_target = target;
    fs.create_depth = 1;
    fs.create_descending = 0;
    fs.create_end_event = end_event;
    fs.create_candidate = xfer_remote_parent(target);
    c->session.target_path = fs.create_candidate;
    post(c, ftp_step_cwd, te_thunk, TE_WALK_CWD);
}

// `path` with its last `depth` components removed.
std::string strip_components(std::string path, int depth) {
    for (int i = 0; i < depth; ++i) path = xfer_remote_parent(path);
    return path;
}

void make_next_folder(TransferClient* c) {
    FtpState& fs = ftp_state(c->session);
    ClientSession& cs = c->session;
    if (fs.create_depth <= 0) {
        cs.target_path = fs.create_target;
        post(c, ftp_step_cwd, te_thunk, fs.create_end_event);
        return;
    }
    --fs.create_depth;
    std::string folder = strip_components(fs.create_target, fs.create_depth);
    fs.create_made = folder;
    cs.argument_text = xfer_remote_base_name(folder);
    if (cs.argument_text.empty()) cs.argument_text = folder;
    post(c, ftp_step_mkdir, te_thunk, TE_WALK_MKD);
}

// Queues a listed entry in front of the pair list; false for an entry that is skipped.
bool queue_listed(TransferClient* c, const FileEntry& listed, bool download, const std::string& remote_folder,
                  const std::string& local_folder) {
    FtpState& fs = ftp_state(c->session);
    if (listed.type == ENTRY_LINK) {
        log_line(c, "WARNING: Skipping " + listed.name + ": links to folders and special files are not followed",
                 LOG_WARNING);
        return false;
    }
    TransferPair* p = xfer_pair_list_push(fs.pairs);
    FileEntry& remote = p->remote;
    FileEntry& local = p->local;
    if (download) {
        file_entry_copy(remote, listed);
        remote.prev = remote.next = nullptr;
        remote.full_path = listed.name;
        xfer_remote_path_join(remote.full_path, remote_folder);
        local.name = listed.name;
        local.type = listed.type;
        if (path_append_component(local.full_path, local_folder == "/" ? std::string() : local_folder, listed.name) !=
            0) {
            log_line(c, "WARNING: Skipping the listed name \"" + listed.name + "\"", LOG_WARNING);
            xfer_pair_list_remove(p, fs.pairs);
            return false;
        }
        p->direction = 1;
    } else {
        file_entry_copy(local, listed);
        remote.name = listed.name;
        remote.type = listed.type;
        remote.full_path = listed.name;
        xfer_remote_path_join(remote.full_path, remote_folder);
        p->direction = 0;
    }
    return true;
}

void next_pair(TransferClient* c) { post(c, client_step_finish_ok, te_thunk, TE_NEXT); }

int file_result(TransferClient* c, int r, bool download) {
    ClientSession& cs = c->session;
    if (r == 0) {
        next_pair(c);
        return 0;
    }
    if (cs.error_limit > 0 && cs.error_count < cs.error_limit) {
        ++cs.error_count;
        log_line(c,
                 download ? "Download failed, continuing with transfer until error limit is reached"
                          : "Upload failed, continuing with transfer until error limit is reached",
                 LOG_ERROR);
        next_pair(c);
        return 0;
    }
    client_deliver(c, 1);
    return 0;
}

int transfer(int event, TransferClient* c, int r) {
    ClientSession& cs = c->session;
    FtpState& fs = ftp_state(cs);
    switch (event) {
        case TE_NEXT: {
            if (fs.pairs.empty()) {
                apply_local_folder_times(fs);
                if (!fs.remote_folder_times.empty()) return transfer(TE_RTIME, c, 0);
                list_free_pairs(fs.pairs);
                client_deliver(c, 0);
                return 0;
            }
            TransferPair* p = fs.pairs.first;
            bool download = p->direction == 1;
            if (download && p->remote.type == ENTRY_FOLDER) {
                std::string local = p->local.full_path;
                if (local.empty()) {
                    local = p->local.name.empty() ? p->remote.name : p->local.name;
                    xfer_local_path_join(local, cs.current_local_folder);
                }
                std::string error;
                if (path_create_dirs(local, &error) != 0) {
                    log_line(c, "ERROR: Could not create local folder " + local + ": " + error, LOG_ERROR);
                    client_deliver(c, 1);
                    return 0;
                }
                if (p->remote.file_time != 0) {
                    FileEntry* t = list_prepend_entry(fs.local_folder_times);
                    t->full_path = local;
                    t->file_time = p->remote.file_time;
                }
                cs.current_local_folder = local;
                std::string remote = p->remote.full_path.empty() ? p->remote.name : p->remote.full_path;
                xfer_remote_path_join(remote, cs.current_remote_folder);
                xfer_pair_list_remove(p, fs.pairs);
                cs.target_path = remote;
                post(c, ftp_step_cwd, te_thunk, TE_DL_FOLDER_CWD);
                return 0;
            }
            if (!download && p->local.type == ENTRY_FOLDER) {
                std::string local = p->local.full_path.empty() ? p->local.name : p->local.full_path;
                if (p->local.full_path.empty()) xfer_local_path_join(local, cs.current_local_folder);
                std::string remote = p->remote.full_path;
                if (remote.empty()) remote = p->remote.name.empty() ? p->local.name : p->remote.name;
                xfer_remote_path_join(remote, cs.current_remote_folder);
                xfer_pair_list_remove(p, fs.pairs);
                list_free_entries(fs.transfer_listing);
                if (xfer_local_list(fs.transfer_listing, local, 0, remote) != 0) {
                    log_line(c, "ERROR: Could not list local folder " + local, LOG_ERROR);
                    list_free_pairs(fs.pairs);
                    client_deliver(c, 1);
                    return 0;
                }
                cs.current_local_folder = local;
                for (FileEntry* e = fs.transfer_listing.last; e; e = e->prev) queue_listed(c, *e, false, remote, local);
                list_free_entries(fs.transfer_listing);
                cs.target_path = remote;
                fs.create_pending_target = remote;
                post(c, ftp_step_cwd, te_thunk, TE_UL_FOLDER_CWD);
                return 0;
            }
            // One file.
            file_entry_copy(fs.local_work, p->local);
            file_entry_copy(fs.remote_work, p->remote);
            if (fs.local_work.full_path.empty()) {
                fs.local_work.full_path = fs.local_work.name.empty() ? fs.remote_work.name : fs.local_work.name;
                xfer_local_path_join(fs.local_work.full_path, cs.current_local_folder);
            }
            if (fs.remote_work.full_path.empty()) {
                fs.remote_work.full_path = fs.remote_work.name.empty() ? fs.local_work.name : fs.remote_work.name;
                xfer_remote_path_join(fs.remote_work.full_path, cs.current_remote_folder);
            }
            // The per-file commands name the file relative to its folder.
            fs.remote_work.name = xfer_remote_base_name(fs.remote_work.full_path);
            if (fs.local_work.name.empty()) fs.local_work.name = fs.remote_work.name;
            xfer_pair_list_remove(p, fs.pairs);
            std::string parent = xfer_remote_parent(fs.remote_work.full_path);
            int ev = download ? TE_DL_PARENT : TE_UL_PARENT;
            fs.create_pending_target = parent;
            if (parent == cs.current_remote_folder) {
                post(c, client_step_finish_ok, te_thunk, ev);
            } else {
                cs.target_path = parent;
                post(c, ftp_step_cwd, te_thunk, ev);
            }
            return 0;
        }
        case TE_DL_FOLDER_CWD:
            if (r != 0) {
                client_deliver(c, r);
                return 0;
            }
            list_free_entries(fs.transfer_listing);
            fs.listing_target = &fs.transfer_listing;
            fs.listing_insert_mode = 0;
            fs.listing_local_folder.clear();
            fs.listing_state_bits = 0;
            client_push_operation(c, ftp_transfer_engine, TE_DL_LISTED, ftp_list_driver(cs), FTP_LIST_START);
            return 0;
        case TE_DL_LISTED:
            fs.listing_target = nullptr;
            if (r != 0) {
                client_deliver(c, 1);
                return 0;
            }
            for (FileEntry* e = fs.transfer_listing.last; e; e = e->prev)
                queue_listed(c, *e, true, cs.current_remote_folder, cs.current_local_folder);
            list_free_entries(fs.transfer_listing);
            next_pair(c);
            return 0;
        case TE_UL_FOLDER_CWD:
            if (r == -1) {
                start_creation_walk(c, fs.create_pending_target, TE_UL_FOLDER_MADE);
                return 0;
            }
            if (r != 0) {
                client_deliver(c, 1);
                return 0;
            }
            next_pair(c);
            return 0;
        case TE_DL_PARENT:
            if (r != 0) {
                client_deliver(c, r);
                return 0;
            }
            client_push_operation(c, ftp_transfer_engine, TE_DL_DONE,
                                  cs.pasv == 1 ? ftp_download_passive : ftp_download_active, DL_START);
            return 0;
        case TE_UL_PARENT:
            if (r == -1) {
                start_creation_walk(c, fs.create_pending_target, TE_UL_PARENT_MADE);
                return 0;
            }
            if (r != 0) {
                client_deliver(c, r);
                return 0;
            }
            client_push_operation(c, ftp_transfer_engine, TE_UL_DONE,
                                  cs.pasv == 1 ? ftp_upload_passive : ftp_upload_active, UL_START);
            return 0;
        case TE_UL_FOLDER_MADE:
        case TE_UL_PARENT_MADE:
            if (r != 0) {
                client_deliver(c, r);
                return 0;
            }
            if (event == TE_UL_FOLDER_MADE) {
                next_pair(c);
                return 0;
            }
            return transfer(TE_UL_PARENT, c, 0);
        case TE_DL_DONE: return file_result(c, r, true);
        case TE_UL_DONE: return file_result(c, r, false);
        case TE_WALK_CWD:
            if (r == 0) {
                fs.create_descending = 1;
                make_next_folder(c);
                return 0;
            }
            if (r != -1 || fs.create_candidate.size() < 2) {
                client_deliver(c, r == -1 ? -1 : 1);
                return 0;
            }
            fs.create_candidate = xfer_remote_parent(fs.create_candidate);
            if (fs.create_candidate.empty() || fs.create_descending) {
                client_deliver(c, -1);
                return 0;
            }
            ++fs.create_depth;
            cs.target_path = fs.create_candidate;
            post(c, ftp_step_cwd, te_thunk, TE_WALK_CWD);
            return 0;
        case TE_WALK_MKD: {
            if (r != 0) {
                client_deliver(c, r);
                return 0;
            }
            // The made folder later gets the time of the local folder at the same depth.
            std::string local = cs.current_local_folder;
            for (int i = 0; i < fs.create_depth && !local.empty(); ++i) local = xfer_local_parent(local);
            FileTime t = 0;
            if (!local.empty() && xfer_local_mtime(local, t) == 0) {
                FileEntry* e = list_prepend_entry(fs.remote_folder_times);
                e->name = cs.argument_text;
                e->full_path = fs.create_made;
                ftp_filetime_to_mdtm(e->modtime_text, t);
            }
            cs.target_path = fs.create_made;
            post(c, ftp_step_cwd, te_thunk, TE_WALK_INTO);
            return 0;
        }
        case TE_WALK_INTO:
            if (r != 0) {
                client_deliver(c, r);
                return 0;
            }
            make_next_folder(c);
            return 0;
        case TE_RTIME: {
            if (r != 0) log_line(c, "Remote folder time could not be updated", LOG_WARNING);
            FileEntry* e = fs.remote_folder_times.first;
            if (!e) return transfer(TE_NEXT, c, 0);
            cs.argument_text = e->modtime_text;
            cs.rename_source = e->name;
            cs.target_path = xfer_remote_parent(e->full_path);
            list_remove_entry(e, fs.remote_folder_times);
            post(c, cs.target_path.empty() ? client_step_finish_ok : ftp_step_cwd, te_thunk, TE_RTIME_CWD);
            return 0;
        }
        case TE_RTIME_CWD: post(c, ftp_step_set_mtime, te_thunk, TE_RTIME); return 0;
        default: return 0;
    }
}

// ---------------------------------------------------------------- delete engine

int remove_entries(int event, TransferClient* c, int r) {
    ClientSession& cs = c->session;
    FtpState& fs = ftp_state(cs);
    switch (event) {
        case DE_NEXT: {
            if (fs.delete_list.empty() || r != 0) {
                list_free_entries(fs.delete_list);
                client_deliver(c, r);
                return 0;
            }
            FileEntry* e = fs.delete_list.first;
            std::string path = e->full_path.empty() ? e->name : e->full_path;
            xfer_remote_path_join(path, cs.current_remote_folder);
            if (e->type == ENTRY_FOLDER && !(e->work & DELETE_EXPANDED)) {
                e->work |= DELETE_EXPANDED;
                cs.target_path = path;
                post(c, ftp_step_cwd, de_thunk, DE_CWD_INTO);
                return 0;
            }
            // A file, a link (deleted itself, never entered) or a folder whose contents are gone.
            bool folder = e->type == ENTRY_FOLDER;
            cs.argument_text = xfer_remote_base_name(path);
            std::string parent = xfer_remote_parent(path);
            list_remove_entry(e, fs.delete_list);
            int (*step)(AsyncSocket*) = folder ? ftp_step_rmdir : ftp_step_delete;
            if (parent == cs.current_remote_folder) {
                post(c, step, de_thunk, DE_NEXT);
            } else {
                cs.target_path = parent;
                post(c, ftp_step_cwd, de_thunk, folder ? DE_CWD_PARENT_RMD : DE_CWD_PARENT_DELE);
            }
            return 0;
        }
        case DE_CWD_PARENT_RMD:
        case DE_CWD_PARENT_DELE:
            if (r != 0) {
                list_free_entries(fs.delete_list);
                client_deliver(c, r);
                return 0;
            }
            post(c, event == DE_CWD_PARENT_RMD ? ftp_step_rmdir : ftp_step_delete, de_thunk, DE_NEXT);
            return 0;
        case DE_CWD_INTO:
            if (r != 0) {
                list_free_entries(fs.delete_list);
                client_deliver(c, r);
                return 0;
            }
            list_free_entries(fs.delete_listing);
            fs.listing_target = &fs.delete_listing;
            fs.listing_insert_mode = 0;
            fs.listing_local_folder.clear();
            fs.listing_state_bits = 0;
            client_push_operation(c, ftp_delete_engine, DE_LISTED, ftp_list_driver(cs), FTP_LIST_START);
            return 0;
        case DE_LISTED:
            fs.listing_target = nullptr;
            if (r != 0) {
                list_free_entries(fs.delete_list);
                client_deliver(c, 1);
                return 0;
            }
            while (FileEntry* e = fs.delete_listing.last) {
                auto owned = fs.delete_listing.unlink(e);
                owned->work = 0;
                owned->full_path = owned->name;
                xfer_remote_path_join(owned->full_path, cs.current_remote_folder);
                fs.delete_list.push_front(std::move(owned));
            }
            post(c, client_step_finish_ok, de_thunk, DE_NEXT);
            return 0;
        default: return 0;
    }
}

// Yields once before the first step, so that the starter returns before anything completes.
int start(TransferClient* c, OpCompletionFn thunk, int event) {
    return client_post_step(c, client_step_finish_ok, thunk, event);
}

}  // namespace

int ftp_transfer_engine(int event, TransferClient* client, int result) { return transfer(event, client, result); }
int ftp_delete_engine(int event, TransferClient* client, int result) { return remove_entries(event, client, result); }
int ftp_download_passive(int event, TransferClient* client, int result) { return download(event, client, result); }
int ftp_download_active(int event, TransferClient* client, int result) { return download(event, client, result); }
int ftp_upload_passive(int event, TransferClient* client, int result) { return upload(event, client, result); }
int ftp_upload_active(int event, TransferClient* client, int result) { return upload(event, client, result); }

int ftp_start_transfer(TransferClient* client, const TransferPairList& pairs, const DupeRules& download_rules,
                       const DupeRules& upload_rules) {
    FtpState& fs = ftp_state(client->session);
    list_free_pairs(fs.pairs);
    for (const TransferPair* p = pairs.first; p; p = p->next) {
        TransferPair* copy = list_append_pair(fs.pairs);
        file_entry_copy(copy->local, p->local);
        file_entry_copy(copy->remote, p->remote);
        copy->local.prev = copy->local.next = copy->remote.prev = copy->remote.next = nullptr;
        copy->direction = p->direction;
        copy->mark = p->mark;
    }
    fs.download_rules = download_rules;
    fs.upload_rules = upload_rules;
    return start(client, te_thunk, TE_NEXT);
}

int ftp_start_delete(TransferClient* client, const FileEntryList& entries) {
    FtpState& fs = ftp_state(client->session);
    list_free_entries(fs.delete_list);
    for (const FileEntry* e = entries.first; e; e = e->next) {
        FileEntry* copy = list_append_entry(fs.delete_list);
        file_entry_copy(*copy, *e);
        copy->work = 0;
    }
    return start(client, de_thunk, DE_NEXT);
}

}  // namespace engine
