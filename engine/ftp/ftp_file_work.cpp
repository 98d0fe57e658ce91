#include "engine/ftp/ftp_file_work.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/file_hash.h"
#include "base/number_text.h"
#include "base/time_text.h"
#include "engine/ftp/ftp_commands.h"
#include "engine/ftp/ftp_data.h"
#include "engine/ftp/ftp_state.h"

namespace engine {

void ftp_log(TransferClient* c, const std::string& text, int category) { client_log(c->session, 1, text, category); }

void ftp_post_or_fail(TransferClient* c, FtpStepFn step, OpCompletionFn continuation, int event) {
    if (client_post_step(c, step, continuation, event) != 0) client_deliver(c, 1);
}

void ftp_post_type(TransferClient* c, bool ascii, OpCompletionFn continuation, int event) {
    if (ftp_state(c->session).type_in_force == (ascii ? 'A' : 'I')) {
        continuation(event, c, 0);
        return;
    }
    ftp_post_or_fail(c, ascii ? ftp_step_type_ascii : ftp_step_type_image, continuation, event);
}

void ftp_post_cwd(TransferClient* c, OpCompletionFn continuation, int event) {
    if (client_in_remote_folder(c, c->session.target_path)) {
        continuation(event, c, 0);
        return;
    }
    ftp_post_or_fail(c, ftp_step_cwd, continuation, event);
}

const char* ftp_hash_name(int kind) { return kind == HASH_CRC32 ? "CRC32" : kind == HASH_MD5 ? "MD5" : "SHA1"; }

FtpStepFn ftp_hash_step(int kind) {
    return kind == HASH_CRC32 ? ftp_step_xcrc : kind == HASH_MD5 ? ftp_step_xmd5 : ftp_step_xsha1;
}

size_t ftp_hash_local(int kind, const std::string& path, std::string& out) {
    return kind == HASH_CRC32 ? hash_file_crc32(path, out)
           : kind == HASH_MD5 ? hash_file_md5(path, out)
                              : hash_file_sha1(path, out);
}

int ftp_file_begin(TransferClient* c, const std::string& name) {
    FtpState& fs = ftp_state(c->session);
    if (ftp_prepare_data_tls(c) != 0) return 1;
    fs.ascii_flag = ftp_is_ascii_transfer(name, c->session);
    file_entry_clear(fs.remote_attrs);
    fs.remote_attrs.size = fs.remote_work.size;
    fs.remote_attrs.file_time = fs.remote_work.file_time;
    fs.size_answer = -1;
    fs.announced_size = -1;
    return 0;
}

void ftp_take_remote_size(TransferClient* c, int result) {
    FtpState& fs = ftp_state(c->session);
    std::uint64_t size = 0;
    if (result != 0 || !text_decimal_u64(c->session.argument_text, &size) ||
        size > static_cast<std::uint64_t>(INT64_MAX)) {
        ftp_log(c, "Could not obtain the size of the remote file", LOG_WARNING);
        return;
    }
    fs.remote_attrs.size = size;
    fs.size_answer = static_cast<std::int64_t>(size);
}

void ftp_take_remote_time(TransferClient* c, int result) {
    FileTime t = 0;
    if (result != 0)
        ftp_log(c, "Could not obtain the last modification time for remote file", LOG_WARNING);
    else if (ftp_mdtm_to_filetime(c->session.argument_text, t) == 0)
        ftp_state(c->session).remote_attrs.file_time = t;
}

void ftp_settle_dupe_action(TransferClient* c) {
    FtpState& fs = ftp_state(c->session);
    if (fs.dupe_action == DUPE_SKIP) {
        ftp_log(c, "Skipping duplicate file based on user defined rules", LOG_INFO);
        return;
    }
    if (fs.dupe_action == DUPE_RESUME && fs.ascii_flag == 1) {
        ftp_log(c, "Files cannot be resumed in ASCII mode. Overwriting file", LOG_WARNING);
        fs.dupe_action = DUPE_OVERWRITE;
    } else if (fs.dupe_action == DUPE_RESUME && fs.rest_supported == 0) {
        ftp_log(c, "The remote host does not support file resuming. Overwriting file", LOG_WARNING);
        fs.dupe_action = DUPE_OVERWRITE;
    }
    if (fs.dupe_action != DUPE_RESUME) fs.resume_offset = 0;
}

void ftp_verify_start(TransferClient* c, bool download, OpCompletionFn continuation, int event) {
    ClientSession& cs = c->session;
    cs.argument_text = ftp_state(cs).remote_work.name;
    ftp_log(c,
            std::string("Verifying file ") + (download ? "download" : "upload") + " by comparing " +
                ftp_hash_name(cs.hash_kind) + " hashes",
            LOG_INFO);
    ftp_post_or_fail(c, ftp_hash_step(cs.hash_kind), continuation, event);
}

int ftp_verify_result(TransferClient* c, bool download, int result, const std::string& local_path) {
    ClientSession& cs = c->session;
    const std::string hash = ftp_hash_name(cs.hash_kind);
    if (result != 0) {
        ftp_log(c, "Remote server does not support " + hash + " hash verification", LOG_ERROR);
        return result;
    }
    std::string local;
    ftp_hash_local(cs.hash_kind, local_path, local);
    if (!hash_text_equal(cs.hash_kind, local, cs.argument_text)) {
        ftp_log(c,
                download ? hash + " hash of downloaded file (" + local + ") does not match that of remote file (" +
                               cs.argument_text + ")"
                         : hash + " hash of local file (" + local + ") does not match that of uploaded remote file (" +
                               cs.argument_text + ")",
                LOG_ERROR);
        return 1;
    }
    ftp_log(c, hash + " hash matching was successful", LOG_INFO);
    return 0;
}

void ftp_set_local_mtime(const std::string& path, FileTime time) {
    std::int64_t secs = xfer_filetime_to_time_t(time);
    long nanos = static_cast<long>((time - xfer_time_t_to_filetime(secs)) * 100);
    timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(secs), nanos}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);  // a link's own time, never its target's
}

}  // namespace engine
