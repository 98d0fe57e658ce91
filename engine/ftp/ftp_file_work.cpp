/*
 * Helpers the FTP machines call between wire steps: some post a command on the control connection,
 * others keep one file's state in its FileJob. ftp_file_begin comes first, because it resets the
 * attributes and sets the text mode that the later helpers overwrite or read. The size and time
 * answers then replace the starting values, and the resume decision may still fall back to an
 * overwrite, before or after the data address is set up.
 */
#include "engine/ftp/ftp_file_work.h"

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
        // Runs inside this call, before it returns, so the caller must have its state ready
        // beforehand.
        continuation(event, c, 0);
        return;
    }
    ftp_post_or_fail(c, ascii ? ftp_step_type_ascii : ftp_step_type_image, continuation, event);
}

FtpStepFn ftp_hash_step(int kind) {
    return kind == HASH_CRC32 ? ftp_step_xcrc : kind == HASH_MD5 ? ftp_step_xmd5 : ftp_step_xsha1;
}

int ftp_file_begin(TransferClient* c, FileJob& job) {
    FtpState& fs = ftp_state(c->session);
    if (ftp_prepare_data_tls(c) != 0) return 1;
    job.text_mode = ftp_is_ascii_transfer(c->session) != 0;
    file_entry_clear(job.remote_attrs);
    job.remote_attrs.size = job.remote.size;
    job.remote_attrs.file_time = job.remote.file_time;
    // -1 means no answer yet, which keeps an empty file's 0 distinct.
    job.size_answer = -1;
    fs.announced_size = -1;
    return 0;
}

void ftp_take_remote_size(TransferClient* c, FileJob& job, int result) {
    std::uint64_t size = 0;
    const RequestCall* call = client_call<RequestCall>(c);
    // The upper bound protects the signed copy: 18446744073709551615 parses as unsigned but would
    // become -1, the mark for no answer.
    if (result != 0 || !call || !text_decimal_u64(call->answer, &size) ||
        size > static_cast<std::uint64_t>(INT64_MAX)) {
        ftp_log(c, "Could not obtain the size of the remote file", LOG_WARNING);
        return;
    }
    job.remote_attrs.size = size;
    job.size_answer = static_cast<std::int64_t>(size);
}

void ftp_take_remote_time(TransferClient* c, FileJob& job, int result) {
    FileTime t = 0;
    const RequestCall* call = client_call<RequestCall>(c);
    if (result != 0 || !call)
        ftp_log(c, "Could not obtain the last modification time for remote file", LOG_WARNING);
    else if (ftp_mdtm_to_filetime(call->answer, t) == 0)
        job.remote_attrs.file_time = t;
}

void ftp_settle_resume(TransferClient* c, FileJob& job) {
    if (job.action == DUPE_RESUME && job.text_mode) {
        ftp_log(c, "Files cannot be resumed in ASCII mode. Overwriting file", LOG_WARNING);
        job.action = DUPE_OVERWRITE;
    } else if (job.action == DUPE_RESUME && ftp_state(c->session).rest_supported == 0) {
        ftp_log(c, "The remote host does not support file resuming. Overwriting file", LOG_WARNING);
        job.action = DUPE_OVERWRITE;
    }
    // Comes after both fallbacks, so a resume at 4096 turned into an overwrite starts at 0.
    if (job.action != DUPE_RESUME) job.resume_offset = 0;
}

int ftp_file_addressed(FileJob& job, int result) {
    // A refused "REST" is singled out before other nonzero results, which end the file.
    if (result != FTP_REST_REFUSED) return result != 0 ? 1 : 0;
    job.action = DUPE_OVERWRITE;
    job.resume_offset = 0;
    return 0;
}

}  // namespace engine
