#include "engine/sftp/sftp_file_steps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/monotonic_clock.h"
#include "base/raw_buffer.h"
#include "base/time_text.h"
#include "engine/client/file_job.h"
#include "engine/client/local_folders.h"
#include "engine/client/transfer_steps.h"
#include "engine/client/transfer_utils.h"
#include "engine/sftp/sftp_step.h"

namespace engine {

namespace {

using S = SftpStepState;

constexpr uint32_t OPEN_UPLOAD = SFTP_OPEN_WRITE | SFTP_OPEN_CREATE | SFTP_OPEN_TRUNCATE;  // 26
constexpr uint32_t OPEN_RESUME = SFTP_OPEN_WRITE | SFTP_OPEN_CREATE;                       // 10

// The file in hand, in the record of the step's call (which the step checks when it runs).
const FileCall* file_call(AsyncSocket* s) {
    const FileCall* call = client_call<FileCall>(sftp_session(s).client);
    return call && call->job ? call : nullptr;
}
FileJob& file_of(AsyncSocket* s) { return *file_call(s)->job; }

// The data state of one file's move (OPEN, the READs or WRITEs, CLOSE), kept in the record of the move step's
// call for as long as the step runs.
struct SftpFileIo {
    std::string handle;  // of the remote file
    std::vector<SftpInFlight> in_flight;
    uint64_t next_offset = 0;  // the resume offset, then the offset of the next request
    bool eof = false;          // the local file (upload) or the remote file (download) ended
    uint32_t block_size = SFTP_BLOCK_SIZE;  // of the next request (a download's shrinks after a short answer)
    bool size_known = false;  // download: the STAT gave the remote file's size
    uint64_t eof_at = 0;      // download: the lowest offset the server answered with end of file
    uint64_t data_end = 0;    // download: the end of the furthest data written
    SftpRequest request;      // every READ or WRITE is built here in turn, in the same storage
    engine::RawBytes block;   // upload: each local read fills it before its WRITE is queued
    std::size_t write_depth = SFTP_REQUESTS_IN_FLIGHT;  // upload: WRITEs kept in flight
    int64_t quickest_us = -1;                           // upload: the quickest answer to a WRITE so far
};

// The move step's data state, made when the step starts.
SftpFileIo& io_of(AsyncSocket* s) {
    FileCall& call = *client_call<FileCall>(sftp_session(s).client);
    if (!call.io) call.io = std::make_shared<SftpFileIo>();
    return *static_cast<SftpFileIo*>(call.io.get());
}

std::string server_reason(SftpReply& reply) {
    uint32_t code = 0;
    std::string message;
    if (!sftp_read_status(reply, &code, &message)) return "unexpected answer";
    return message.empty() ? "status " + std::to_string(code) : sftp_shown(message);
}

void send_stat(AsyncSocket* s, const std::string& path, SftpStepState state) {
    SftpRequest r;
    sftp_begin(s, r, sftp_stat_type(sftp_state(s)));
    sftp_put_string(r, path);
    return sftp_send(s, r, state);
}

void send_open(AsyncSocket* s, const std::string& path, uint32_t flags, SftpStepState state) {
    SftpRequest r;
    sftp_begin(s, r, SFTP_OPEN);
    sftp_put_string(r, path);
    wire_put_u32(r.body, flags);
    wire_put_u32(r.body, 0);  // no attributes
    static_cast<void>(sftp_send(s, r, state));
}

void send_close(AsyncSocket* s, SftpStepState state) {
    SftpFileIo& io = io_of(s);
    SftpRequest r;
    sftp_begin(s, r, SFTP_CLOSE);
    sftp_put_string(r, io.handle);
    return sftp_send(s, r, state);
}

SftpInFlight* record_of(SftpFileIo& io, uint32_t id) {
    for (SftpInFlight& f : io.in_flight)
        if (f.id == id) return &f;
    return nullptr;
}

void drop_record(SftpFileIo& io, uint32_t id) {
    io.in_flight.erase(
        std::remove_if(io.in_flight.begin(), io.in_flight.end(), [id](const SftpInFlight& f) { return f.id == id; }),
        io.in_flight.end());
}

// Queues a READ of the record's range under a fresh id (the request is only appended to the send buffer).
bool queue_read(AsyncSocket* s, SftpInFlight& f) {
    SftpFileIo& io = io_of(s);
    SftpRequest& r = io.request;
    f.id = sftp_begin(s, r, SFTP_READ);
    sftp_put_string(r, io.handle);
    wire_put_u64(r.body, f.offset);
    wire_put_u32(r.body, f.length);
    return sftp_packet_send(s, r) == 0;
}

// ---------------------------------------------------------------- download

// Issues READs while fewer than the limit are in flight and the file may go on.
void issue_reads(AsyncSocket* s) {
    FileJob& job = file_of(s);
    SftpFileIo& io = io_of(s);
    while (io.in_flight.size() < sftp_reads_in_flight(io.block_size)) {
        const uint64_t known_end = std::max(job.remote_attrs.size, io.data_end);
        // With a known size, up to the request that meets its end (data past it fail the download); a file that
        // has nothing in flight always asks once more, so the download never stalls short of the end.
        if (io.size_known && io.next_offset > known_end && !io.in_flight.empty()) break;
        SftpInFlight f;
        f.offset = io.next_offset;
        f.length = io.block_size;
        io.next_offset += io.block_size;
        if (!queue_read(s, f)) return;
        io.in_flight.push_back(f);
        if (io.size_known && io.next_offset > known_end) break;
    }
}

void get_attrs(AsyncSocket* s, SftpReply& reply) {
    FileJob& job = file_of(s);
    const std::string& remote = job.remote.full_path;
    if (reply.id != sftp_state(s).last_id) return sock_finish_step(s, StepResult::Failed);
    file_entry_clear(job.remote_attrs);
    if (reply.type == SFTP_STATUS) {
        sftp_log(s, "ERROR: Remote file " + sftp_shown(remote) + " cannot be read: " + server_reason(reply), LOG_ERROR);
        return sock_finish_step(s, StepResult::Failed);
    }
    if (reply.type != SFTP_ATTRS || !sftp_attrs_decode(reply.body, job.remote_attrs))
        return sock_finish_step(s, StepResult::Failed);
    if (job.remote_attrs.type == ENTRY_FOLDER) {
        sftp_log(s, "ERROR: Remote file " + sftp_shown(remote) + " is a folder", LOG_ERROR);
        return sock_finish_step(s, StepResult::Failed);
    }
    return sock_finish_step(s, StepResult::Ok);
}

void get_handle(AsyncSocket* s, SftpReply& reply) {
    FileJob& job = file_of(s);
    SftpFileIo& io = io_of(s);
    if (reply.id != sftp_state(s).last_id) return sock_finish_step(s, StepResult::Failed);
    if (reply.type == SFTP_STATUS) {
        sftp_log(
            s,
            "ERROR: Remote file " + sftp_shown(job.remote.full_path) + " cannot be opened: " + server_reason(reply),
            LOG_ERROR);
        return sock_finish_step(s, StepResult::Failed);
    }
    io.handle.clear();
    if (reply.type != SFTP_HANDLE || !sftp_read_text(reply.body, io.handle) || io.handle.empty())
        return sock_finish_step(s, StepResult::Failed);
    io.in_flight.clear();
    io.eof = false;
    io.block_size = sftp_read_length(sftp_state(s).limits);
    io.eof_at = std::numeric_limits<uint64_t>::max();
    io.data_end = io.next_offset;
    sftp_step_enter(s, S::GetData);
    issue_reads(s);
    sock_start_send(s);
}

// One reply of the data phase: false when the download fails (logged).
bool get_reply(AsyncSocket* s, SftpReply& reply) {
    FileJob& job = file_of(s);
    SftpFileIo& io = io_of(s);
    SftpInFlight* f = record_of(io, reply.id);
    if (f == nullptr) {
        sftp_log(s, "ERROR: The server answered a read that was not asked for", LOG_ERROR);
        return false;
    }
    if (reply.type == SFTP_STATUS) {
        uint32_t code = 0;
        std::string message;
        if (sftp_read_status(reply, &code, &message) && code == SFTP_EOF) {
            io.eof = true;
            io.eof_at = std::min(io.eof_at, f->offset);
            drop_record(io, f->id);
            return true;
        }
        sftp_log(s,
                 "ERROR: Reading remote file " + sftp_shown(job.remote.full_path) +
                     " failed: " + (message.empty() ? "status " + std::to_string(code) : sftp_shown(message)),
                 LOG_ERROR);
        return false;
    }
    std::size_t len = 0;
    const uint8_t* data = reply.type == SFTP_DATA ? wire_get_string_ptr(reply.body, &len) : nullptr;
    if (data == nullptr || len == 0 || len > f->length) {
        sftp_log(s, "ERROR: The server's answer to a read does not fit the read", LOG_ERROR);
        return false;
    }
    for (std::size_t done = 0; done < len;) {
        const ssize_t n = ::pwrite(s->file.fd, data + done, len - done, static_cast<off_t>(f->offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // dl_failed says what is left of the file.
            job.target.write_error = n < 0 ? errno : EIO;
            sftp_log(s,
                     "ERROR: Could not write local file " + dl_written_shown(job.target) + ": " +
                         std::strerror(job.target.write_error),
                     LOG_ERROR);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    io.data_end = std::max(io.data_end, f->offset + len);
    if (len == f->length) {
        drop_record(io, f->id);
        return true;
    }
    // A short read: the rest of the range is asked for at once, and later reads are no larger.
    f->offset += len;
    f->length -= static_cast<uint32_t>(len);
    io.block_size = std::max<uint32_t>(static_cast<uint32_t>(len), SFTP_MIN_BLOCK_SIZE);
    return queue_read(s, *f);
}

void get_data(AsyncSocket* s) {
    FileJob& job = file_of(s);
    SftpFileIo& io = io_of(s);
    switch (sftp_take_packets(s, get_reply)) {
        case SftpAwait::wait: return;
        case SftpAwait::failed: return sock_finish_step(s, StepResult::Failed);
        case SftpAwait::reply: break;
    }
    if (sftp_connection_lost(s)) return sock_finish_step(s, StepResult::Failed);
    if (io.eof && io.data_end > io.eof_at) {
        sftp_log(s,
                 "ERROR: The server reported the end of remote file " + sftp_shown(job.remote.full_path) + " at " +
                     std::to_string(io.eof_at) + " bytes but sent data up to " + std::to_string(io.data_end),
                 LOG_ERROR);
        return sock_finish_step(s, StepResult::Failed);
    }
    // More bytes than the size the server announced fail the download, as they do over FTP, as soon as they come
    // (a file that grows without end is not followed).
    if (io.size_known && io.data_end > job.remote_attrs.size &&
        xfer_check_download_length(sftp_session(s), sftp_shown(job.remote.full_path), io.data_end, 0,
                                   static_cast<std::int64_t>(job.remote_attrs.size), -1) != 0)
        return sock_finish_step(s, StepResult::Failed);
    if (io.eof && io.in_flight.empty()) {
        if (io.size_known && io.eof_at < job.remote_attrs.size) {
            sftp_log(s,
                     "ERROR: Remote file " + sftp_shown(job.remote.full_path) + " ended after " +
                         std::to_string(io.eof_at) + " of " + std::to_string(job.remote_attrs.size) + " bytes",
                     LOG_ERROR);
            return sock_finish_step(s, StepResult::Failed);
        }
        return send_close(s, S::GetClose);
    }
    if (!io.eof) issue_reads(s);
    sock_start_io(s);
}

// ---------------------------------------------------------------- upload

// Queues WRITEs of the next blocks of the local file; false when the local read failed (logged).
bool issue_writes(AsyncSocket* s) {
    FileJob& job = file_of(s);
    SftpFileIo& io = io_of(s);
    engine::RawBytes& block = io.block;
    block.resize(io.block_size);  // made once for the file
    SftpRequest& r = io.request;
    while (!io.eof && io.in_flight.size() < io.write_depth) {
        ssize_t n;
        do n = ::read(s->file.fd, block.data(), block.size());
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            sftp_log(s, "ERROR: Could not read local file " + job.local.full_path + ": " + std::strerror(errno),
                     LOG_ERROR);
            return false;
        }
        if (n == 0) {
            io.eof = true;
            break;
        }
        SftpInFlight f;
        f.offset = io.next_offset;
        f.length = static_cast<uint32_t>(n);
        f.id = sftp_begin(s, r, SFTP_WRITE);
        sftp_put_string(r, io.handle);
        wire_put_u64(r.body, f.offset);
        if (sftp_packet_send_data(s, r, block.data(), static_cast<std::size_t>(n)) != 0) return false;
        io.next_offset += static_cast<uint64_t>(n);
        f.queued_us = monotonic_us();
        io.in_flight.push_back(f);
    }
    return true;
}


// The upload's remote attributes, from the STAT answer: a folder fails the file; a STAT the server refused (or
// answered with what cannot be read) leaves none, and the rules then find no file to keep.
void put_attrs(AsyncSocket* s, SftpReply& reply) {
    FileJob& job = file_of(s);
    if (reply.id != sftp_state(s).last_id) {
        sftp_log(s, "Error during file upload - MsgID error on stat read", LOG_ERROR);
        return sock_finish_step(s, StepResult::Failed);
    }
    file_entry_clear(job.remote_attrs);
    if (reply.type != SFTP_ATTRS || !sftp_attrs_decode(reply.body, job.remote_attrs)) {
        file_entry_clear(job.remote_attrs);
        return sock_finish_step(s, StepResult::Ok);
    }
    if (job.remote_attrs.type == ENTRY_FOLDER) {
        sftp_log(s, "ERROR: Remote file " + sftp_shown(job.remote.full_path) + " is a folder", LOG_ERROR);
        return sock_finish_step(s, StepResult::Failed);
    }
    return sock_finish_step(s, StepResult::Ok);
}

void put_rename(AsyncSocket* s, SftpReply& reply) {
    if (reply.id != sftp_state(s).last_id) {
        sftp_log(s, "Error during file upload - MsgID error on rename read", LOG_ERROR);
        return sock_finish_step(s, StepResult::FailedLogged);
    }
    uint32_t code = 0;
    return sock_finish_step(s, reply.type == SFTP_STATUS && sftp_read_status(reply, &code) && code == SFTP_OK
                                   ? StepResult::Ok
                                   : StepResult::Failed);
}

void put_handle(AsyncSocket* s, SftpReply& reply) {
    SftpFileIo& io = io_of(s);
    if (reply.id != sftp_state(s).last_id) {
        sftp_log(s, "Error during file upload - MsgID error on file open read", LOG_ERROR);
        return sock_finish_step(s, StepResult::Failed);
    }
    if (reply.type == SFTP_STATUS) {
        uint32_t code = 0;
        std::string message;
        sftp_read_status(reply, &code, &message);
        sftp_log(
            s,
            "Upload error - File handle could not be opened [" + std::to_string(code) + ":" + sftp_shown(message) + "]",
            LOG_ERROR);
        return sock_finish_step(s, StepResult::Failed);
    }
    if (reply.type != SFTP_HANDLE) {
        sftp_log(s, "Error during file upload - Unknown handle error on file open read", LOG_ERROR);
        return sock_finish_step(s, StepResult::Failed);
    }
    io.handle.clear();
    if (!sftp_read_text(reply.body, io.handle) || io.handle.empty()) {
        sftp_log(s, "Error during file upload - Handle error on file open read", LOG_ERROR);
        return sock_finish_step(s, StepResult::Failed);
    }
    io.in_flight.clear();
    io.eof = false;
    io.block_size = sftp_write_length(sftp_state(s).limits, io.handle.size());
    io.write_depth = SFTP_REQUESTS_IN_FLIGHT;
    io.quickest_us = -1;
    sftp_step_enter(s, S::PutData);
    if (!issue_writes(s)) return sock_finish_step(s, StepResult::Failed);
    if (io.eof && io.in_flight.empty()) return send_close(s, S::PutClose);
    sock_start_send(s);
}

// Follows the answer time of one WRITE: fewer WRITEs in flight while answers queue up, more while they do not.
void follow_answer_time(SftpFileIo& io, int64_t queued_us) {
    const int64_t took = monotonic_us() - queued_us;
    if (io.quickest_us < 0 || took < io.quickest_us) io.quickest_us = took;
    constexpr int64_t slack_us = 2000;  // what the machine's own scheduling may add
    if (took > 2 * io.quickest_us + slack_us)
        io.write_depth = std::max(io.write_depth - 1, SFTP_MIN_WRITES_IN_FLIGHT);
    else
        io.write_depth = std::min(io.write_depth + 1, SFTP_REQUESTS_IN_FLIGHT);
}

// One reply of the upload's data phase: false when the upload fails (logged).
bool put_reply(AsyncSocket* s, SftpReply& reply) {
    SftpFileIo& io = io_of(s);
    const SftpInFlight* f = record_of(io, reply.id);
    if (f == nullptr) {
        sftp_log(s, "Error during file upload - unknown data req on file data write", LOG_ERROR);
        return false;
    }
    uint32_t code = 0;
    if (reply.type != SFTP_STATUS || !sftp_read_status(reply, &code)) {
        sftp_log(s, "Error during file upload - unknown status error on file data write", LOG_ERROR);
        return false;
    }
    follow_answer_time(io, f->queued_us);
    drop_record(io, reply.id);
    if (code != SFTP_OK) {
        sftp_log(s, "Error during file upload - Data req status error " + std::to_string(code) + " on file data write",
                 LOG_ERROR);
        return false;
    }
    return true;
}

void put_data(AsyncSocket* s) {
    SftpFileIo& io = io_of(s);
    switch (sftp_take_packets(s, put_reply)) {
        case SftpAwait::wait: return;
        case SftpAwait::failed: return sock_finish_step(s, StepResult::Failed);
        case SftpAwait::reply: break;
    }
    if (sftp_connection_lost(s)) {
        sftp_log(s, "Error during file upload - SSH connection error on file data write", LOG_ERROR);
        return sock_finish_step(s, StepResult::Failed);
    }
    if (!issue_writes(s)) return sock_finish_step(s, StepResult::Failed);
    if (io.eof && io.in_flight.empty()) return send_close(s, S::PutClose);
    sock_start_io(s);
}

void put_closed(AsyncSocket* s, SftpReply& reply) {
    const std::string& remote = file_of(s).remote.full_path;
    if (reply.id != sftp_state(s).last_id) {
        sftp_log(s, "Error during file upload - MsgID error on file close", LOG_ERROR);
        return sock_finish_step(s, StepResult::Failed);
    }
    uint32_t code = 0;
    if (reply.type != SFTP_STATUS || !sftp_read_status(reply, &code)) {
        sftp_log(s, "Error during file upload - unknown status error on file close", LOG_ERROR);
        return sock_finish_step(s, StepResult::Failed);
    }
    if (code != SFTP_OK) {
        sftp_log(s, "Error during file upload - status error on file close", LOG_ERROR);
        return sock_finish_step(s, StepResult::Failed);
    }
    struct stat info {};
    if (::fstat(s->file.fd, &info) != 0) info.st_mtime = 0;
    SftpRequest r;
    sftp_begin(s, r, SFTP_SETSTAT);
    sftp_put_string(r, remote);
    sftp_attrs_encode_times(r, sftp_state(s).version, info.st_mtime);
    return sftp_send(s, r, S::PutTimes);
}

void put_times(AsyncSocket* s, SftpReply& reply) {
    if (reply.id != sftp_state(s).last_id) {
        sftp_log(s, "Error during file upload - MsgID error on file set time", LOG_ERROR);
        return sock_finish_step(s, StepResult::Failed);
    }
    uint32_t code = 0;
    if (reply.type != SFTP_STATUS || !sftp_read_status(reply, &code)) {
        sftp_log(s, "Error during file upload - unknown status error on file set time", LOG_ERROR);
        return sock_finish_step(s, StepResult::Failed);
    }
    if (code == SFTP_OK)
        sftp_log(s, "Successfully uploaded file", LOG_INFO);
    else
        sftp_log(s, "Could not update remote file time", LOG_WARNING);
    return sock_finish_step(s, StepResult::Ok);
}

// The reply states of the upload, with the connection messages each has.
const char* put_connection_error(SftpStepState state) {
    switch (state) {
        case S::PutAttrs: return "Error during file upload - SSH connection error on stat read";
        case S::PutRename: return "Error during file upload - SSH connection error on rename read";
        case S::PutHandle: return "Error during file upload - SSH connection error on file open read";
        case S::PutClose: return "Error during file upload - SSH connection error on file close";
        default: return "Error during file upload - SSH connection error on file set time";
    }
}

}  // namespace

void sftp_step_get_attrs(AsyncSocket* s) {
    const bool fresh = (s->step_flags & SOCK_FLAG_NEW_STEP) != 0;
    if (fresh) sftp_step_begin(s, S::GetStat);
    if (!file_call(s)) return sock_finish_step(s, StepResult::Failed);
    FileJob& job = file_of(s);
    if (fresh) {
        sftp_log(s, "get " + sftp_shown(job.remote.full_path), LOG_SENT);
        return send_stat(s, job.remote.full_path, S::GetAttrs);
    }
    SftpReply reply;
    switch (sftp_await(s, reply)) {
        case SftpAwait::wait: return;
        case SftpAwait::failed: return sock_finish_step(s, StepResult::Failed);
        case SftpAwait::reply: break;
    }
    return sftp_step_state(s) == S::GetAttrs ? get_attrs(s, reply) : sock_finish_step(s, StepResult::Failed);
}

void sftp_step_get(AsyncSocket* s) {
    SftpFileIo& io = io_of(s);
    const bool fresh = (s->step_flags & SOCK_FLAG_NEW_STEP) != 0;
    if (fresh) sftp_step_begin(s, S::GetOpen);
    if (!file_call(s)) return sock_finish_step(s, StepResult::Failed);
    FileJob& job = file_of(s);
    if (fresh) {
        io.next_offset = job.resume_offset;
        io.size_known = (job.remote_attrs.state & SFTP_ATTR_SIZE) != 0;
        // The bytes go where the per-file machine opened (download_target.h): written through that descriptor,
        // at the offsets they belong at (pwrite), never opened again by name.
        s->file = std::move(job.data_file);
        send_open(s, job.remote.full_path, SFTP_OPEN_READ, S::GetHandle);
        return;
    }
    if (sftp_step_state(s) == S::GetData) return get_data(s);
    SftpReply reply;
    switch (sftp_await(s, reply)) {
        case SftpAwait::wait: return;
        case SftpAwait::failed: return sock_finish_step(s, StepResult::Failed);
        case SftpAwait::reply: break;
    }
    switch (sftp_step_state(s)) {
        case S::GetHandle: return get_handle(s, reply);
        case S::GetClose: {
            uint32_t code = 0;
            if (reply.id != sftp_state(s).last_id || reply.type != SFTP_STATUS || !sftp_read_status(reply, &code))
                return sock_finish_step(s, StepResult::Failed);
            io.handle.clear();
            if (code != SFTP_OK) {
                sftp_log(s, "Failed to download file", LOG_ERROR);
                return sock_finish_step(s, StepResult::Failed);
            }
            sftp_log(s, "Successfully downloaded file", LOG_INFO);
            return sock_finish_step(s, StepResult::Ok);
        }
        default: break;
    }
    return sock_finish_step(s, StepResult::Failed);
}

namespace {

// Waits for the answer of an upload step; a lost connection is logged with the state's message and fails the
// step with `failed`. false while there is no answer to go on with.
bool put_await(AsyncSocket* s, SftpReply& reply, StepResult failed) {
    switch (sftp_await(s, reply)) {
        case SftpAwait::wait: return false;
        case SftpAwait::failed:
            sftp_log(s, put_connection_error(sftp_step_state(s)), LOG_ERROR);
            sock_finish_step(s, failed);
            return false;
        case SftpAwait::reply: break;
    }
    return true;
}

}  // namespace

void sftp_step_put_attrs(AsyncSocket* s) {
    const bool fresh = (s->step_flags & SOCK_FLAG_NEW_STEP) != 0;
    if (fresh) sftp_step_begin(s, S::PutStat);
    if (!file_call(s)) return sock_finish_step(s, StepResult::Failed);
    FileJob& job = file_of(s);
    if (fresh) {
        sftp_log(s, "put " + sftp_shown(job.remote.full_path), LOG_SENT);
        file_entry_clear(job.remote_attrs);
        // Nothing to compare with where the file is known to be absent: the rules find no file.
        if (job.known == RemoteFile::Absent) return sock_finish_step(s, StepResult::Ok);
        return send_stat(s, job.remote.full_path, S::PutAttrs);
    }
    SftpReply reply;
    if (!put_await(s, reply, StepResult::Failed)) return;
    return sftp_step_state(s) == S::PutAttrs ? put_attrs(s, reply) : sock_finish_step(s, StepResult::Failed);
}

void sftp_step_put_keep_old(AsyncSocket* s) {
    const bool fresh = (s->step_flags & SOCK_FLAG_NEW_STEP) != 0;
    if (fresh) sftp_step_begin(s, S::PutKeep);
    if (!file_call(s)) return sock_finish_step(s, StepResult::Failed);
    if (fresh) {
        const std::string& remote = file_of(s).remote.full_path;
        std::string kept = remote;
        if (!kept.empty() && (kept.back() == '/' || kept.back() == '\\')) kept.pop_back();
        kept += sftp_session(s).rename_suffix;
        SftpRequest r;
        if (sftp_state(s).posix_rename) {
            // Replaces an earlier copy of the same name, as the download side does.
            sftp_begin(s, r, SFTP_EXTENDED);
            sftp_put_string(r, "posix-rename@openssh.com");
        } else {
            sftp_begin(s, r, SFTP_RENAME);
        }
        sftp_put_string(r, remote);
        sftp_put_string(r, kept);
        return sftp_send(s, r, S::PutRename);
    }
    SftpReply reply;
    if (!put_await(s, reply, StepResult::FailedLogged)) return;
    return sftp_step_state(s) == S::PutRename ? put_rename(s, reply) : sock_finish_step(s, StepResult::FailedLogged);
}

void sftp_step_put(AsyncSocket* s) {
    SftpFileIo& io = io_of(s);
    const bool fresh = (s->step_flags & SOCK_FLAG_NEW_STEP) != 0;
    if (fresh) sftp_step_begin(s, S::PutOpen);
    if (!file_call(s)) return sock_finish_step(s, StepResult::Failed);
    FileJob& job = file_of(s);
    if (fresh) {
        // The socket sends from the local file the decision was made on, opened at the resume offset.
        s->file = std::move(job.data_file);
        const bool resume = job.action == DUPE_RESUME;
        io.next_offset = resume ? job.resume_offset : 0;
        send_open(s, job.remote.full_path, resume ? OPEN_RESUME : OPEN_UPLOAD, S::PutHandle);
        return;
    }
    if (sftp_step_state(s) == S::PutData) return put_data(s);
    SftpReply reply;
    if (!put_await(s, reply, StepResult::Failed)) return;
    switch (sftp_step_state(s)) {
        case S::PutHandle: return put_handle(s, reply);
        case S::PutClose: return put_closed(s, reply);
        case S::PutTimes: return put_times(s, reply);
        default: break;
    }
    return sock_finish_step(s, StepResult::Failed);
}

}  // namespace engine
