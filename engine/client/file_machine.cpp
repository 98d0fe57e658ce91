#include "engine/client/file_machine.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/paths.h"
#include "engine/client/download_target.h"
#include "engine/client/file_job.h"
#include "engine/client/local_folders.h"
#include "engine/client/protocol_ops.h"
#include "engine/client/transfer_driver.h"
#include "engine/client/transfer_steps.h"
#include "engine/client/transfer_utils.h"
#include "engine/client/transfer_verify.h"

namespace engine {

namespace {

constexpr EventName<FileEvent> FILE_EVENTS[] = {
    {FileEvent::Start, "start"},
    {FileEvent::AttributesAsked, "remote attributes asked"},
    {FileEvent::OldKept, "old remote file renamed"},
    {FileEvent::Fetched, "file fetched"},
    {FileEvent::Sent, "file sent"},
    {FileEvent::Stamped, "remote size checked and time set"},
    {FileEvent::HashAsked, "remote hash asked"},
    {FileEvent::PutInPlace, "temporary file renamed over the target"},
    {FileEvent::TargetRemoved, "old target deleted"},
    {FileEvent::TemporaryRemoved, "temporary file deleted"},
};
constexpr EventMachine<FileEvent> FILE_MACHINE{"File", FILE_EVENTS};

const TransferSteps& steps_of(TransferClient* c) { return *c->ops->steps; }

// The file ends with `r`; the local files it held are let go.
void end(TransferClient* c, FileJob& job, StepResult r) {
    file_close(job.data_file);
    job.local_source.reset();
    return xfer_file_ended(c, r);
}

// Runs a protocol step; the machine goes on with `event` and its status.
void run(TransferClient* c, FileJob& job, const XferStep& step, FileEvent event) {
    if (xfer_begin_step(c, step, {xfer_file_engine, event}) != 0) end(c, job, StepResult::Failed);
}

// Lets go of what address and move left standing: 1 when the move ended well (`moved`) and what moved fails
// the protocol's check of it.
int release(TransferClient* c, FileJob& job, bool moved) {
    const TransferSteps& steps = steps_of(c);
    return steps.release ? steps.release(c, job, moved) : 0;
}

// Asks the server for the remote file's hash of the job's kind.
void verify_start(TransferClient* c, FileJob& job) {
    xfer_verify_log_start(c, job.download, job.verify);
    run(c, job, steps_of(c).hash(c, job), FileEvent::HashAsked);
}

// ---- download

// A failed download: what arrived stays in the partial file for a later resume (`keep`), else it goes.
void download_failed(TransferClient* c, FileJob& job, StepResult r, bool keep) {
    dl_failed(job.target, c->session, keep);
    return end(c, job, r != StepResult::Ok ? r : StepResult::Failed);
}

// The download arrived whole (and matched): the duplicate rule's rename, then the file put in place with the
// server's time.
void download_finish(TransferClient* c, FileJob& job) {
    ClientSession& cs = c->session;
    if (dl_put_in_place(job.target, cs, job.action == DUPE_RENAME, cs.rename_suffix) != 0)
        return download_failed(c, job, StepResult::Failed, false);
    if (job.remote_attrs.file_time != 0)
        xfer_set_local_mtime_at(job.target.at, job.target.name, job.remote_attrs.file_time);
    return end(c, job, StepResult::Ok);
}

// ---- upload

// The remote path of `name` in the upload's folder.
std::string beside(const FileJob& job, const std::string& name) {
    std::string path = name;
    path_join_remote(path, xfer_remote_parent(job.remote.full_path));
    return path;
}

// A failed upload: a temporary file goes (where the server still answers), then the file fails.
void upload_failed(TransferClient* c, FileJob& job) {
    if (job.final_name.empty()) return end(c, job, StepResult::Failed);
    run(c, job, steps_of(c).remove(c, beside(job, job.remote.name), false), FileEvent::TemporaryRemoved);
}

// Opens the local file to upload, in its folder, by its name, never through a link (xfer_local_source_open), into
// *st its status; the job holds it to the file's end: what is decided on is what is sent and checked. Ok, or
// FailedLogged.
StepResult open_source(TransferClient* c, FileJob& job, struct stat* st) {
    std::string error;
    job.local_source = xfer_local_source_open(job.local, &error);
    if (job.local_source.get() >= 0 && ::fstat(job.local_source.get(), st) == 0) return StepResult::Ok;
    if (!error.empty()) client_log(c->session, 1, "ERROR: " + error, LOG_ERROR);
    client_log(c->session, 1, "Could not open local file", LOG_ERROR);
    return StepResult::FailedLogged;
}

// Opens the local side of the data as decided (job.data_file): a download's target, or the upload's source (the
// local file the decision was made on) at the resume offset. Ok, or FailedLogged.
StepResult open_local(TransferClient* c, FileJob& job) {
    if (job.download)
        return dl_open_file(job.target, c->session, job.action, job.resume_offset, job.data_file) == 0
                   ? StepResult::Ok
                   : StepResult::FailedLogged;
    file_set_path(job.data_file, job.local.full_path);
    const std::int64_t from = job.action == DUPE_RESUME ? static_cast<std::int64_t>(job.resume_offset) : 0;
    const int fd = ::fcntl(job.local_source.get(), F_DUPFD_CLOEXEC, 0);
    // The duplicate shares its position with the descriptor held: the bytes go from where the decision says.
    if (fd < 0 || file_adopt(job.data_file, fd, FILE_MODE_READ) != 0 ||
        file_seek64(job.data_file, from, FILE_BEGIN) < 0) {
        const int err = fd < 0 ? errno : job.data_file.last_error;
        file_close(job.data_file);
        client_log(c->session, 1, "ERROR: Cannot open " + job.local.full_path + ": " + std::strerror(err), LOG_ERROR);
        client_log(c->session, 1, "Could not open local file", LOG_ERROR);
        return StepResult::FailedLogged;
    }
    return StepResult::Ok;
}

// The data moves as decided: the protocol's move, on the local side opened first unless the move opens it
// once it has settled the data's way with the server.
void move(TransferClient* c, FileJob& job) {
    const TransferSteps& steps = steps_of(c);
    if (!steps.move_opens_local && xfer_file_open_data(c, job, StepResult::Ok) != StepResult::Ok) {
        release(c, job, false);
        return job.download ? download_failed(c, job, StepResult::Failed, true) : upload_failed(c, job);
    }
    run(c, job, steps.move(c, job), job.download ? FileEvent::Fetched : FileEvent::Sent);
}

// The upload arrived whole: a file stored under a temporary name is renamed over its target.
void put_in_place(TransferClient* c, FileJob& job) {
    if (job.final_name.empty()) return end(c, job, StepResult::Ok);
    run(c, job, steps_of(c).rename(c, beside(job, job.remote.name), beside(job, job.final_name)),
        FileEvent::PutInPlace);
}

}  // namespace

StepResult xfer_file_open_data(TransferClient* c, FileJob& job, StepResult settled) {
    if (settled == StepResult::ResumeRefused) {
        // The server would not resume (logged): the file goes whole.
        job.action = DUPE_OVERWRITE;
        job.resume_offset = 0;
    }
    return open_local(c, job);
}

void xfer_file_start(TransferClient* client) { xfer_file_engine(FileEvent::Start, client, StepResult::Ok); }

void xfer_file_engine(FileEvent event, TransferClient* c, StepResult r) {
    client_trace(c, FILE_MACHINE, event, r);
    const std::shared_ptr<FileJob> held = xfer_file_in_hand(c);
    if (!held) return client_unexpected_event(c, FILE_MACHINE, event);
    FileJob& job = *held;
    const TransferSteps& steps = steps_of(c);
    switch (event) {
        case FileEvent::Start:
            job.action = 0;
            job.local_source.reset();
            run(c, job, steps.attributes(c, job), FileEvent::AttributesAsked);
            return;
        case FileEvent::AttributesAsked: {
            if (r != StepResult::Ok) return job.download ? download_failed(c, job, r, true) : end(c, job, r);
            job.resume_offset = 0;
            if (job.download) {
                job.action = dl_decide(job.target, job.remote_attrs, job.local, c->session.time_skew, job.rules,
                                       &job.resume_offset);
            } else {
                struct stat st {};
                if (open_source(c, job, &st) != StepResult::Ok) return end(c, job, StepResult::Failed);
                job.action =
                    xfer_dupe_upload_action(st, job.remote_attrs, job.rules, &job.resume_offset, c->session.time_skew);
            }
            if (job.action == DUPE_SKIP) {
                // A download names the local file it keeps, an upload the remote one.
                client_log(c->session, 1,
                           "Skipping duplicate file " + (job.download ? job.local.full_path : job.remote.full_path) +
                               " based on user defined rules",
                           LOG_INFO);
                return end(c, job, StepResult::Ok);
            }
            if (steps.settle_resume) steps.settle_resume(c, job);
            if (job.action != DUPE_RESUME) job.resume_offset = 0;
            if (!job.download && job.action == DUPE_RENAME) {
                run(c, job, steps.keep_old(c, job), FileEvent::OldKept);
                return;
            }
            return move(c, job);
        }
        case FileEvent::OldKept:
            if (r != StepResult::Ok) {
                // Overwriting now would destroy the file the rules meant to keep.
                if (r != StepResult::FailedLogged) client_log(c->session, 1, "Could not rename remote file", LOG_ERROR);
                return end(c, job, StepResult::Failed);
            }
            client_log(c->session, 1, "Renaming duplicate file based on user defined rules", LOG_INFO);
            job.action = DUPE_OVERWRITE;
            return move(c, job);
        case FileEvent::Fetched:
            if (release(c, job, r == StepResult::Ok) != 0) r = StepResult::Failed;
            if (r != StepResult::Ok) return download_failed(c, job, r, true);
            if (job.verify != 0) {
                verify_start(c, job);
                return;
            }
            return download_finish(c, job);
        case FileEvent::Sent:
            release(c, job, r == StepResult::Ok);
            if (r != StepResult::Ok) return upload_failed(c, job);
            if (steps.stamp) {
                run(c, job, steps.stamp(c, job), FileEvent::Stamped);
                return;
            }
            [[fallthrough]];
        case FileEvent::Stamped:
            if (r != StepResult::Ok) return upload_failed(c, job);
            if (job.verify != 0) {
                verify_start(c, job);
                return;
            }
            return put_in_place(c, job);
        case FileEvent::HashAsked: {
            if (!job.download)
                return xfer_verify_result(c, false, job.verify, r, job.local_source.get(), job.local.full_path,
                                          job.text_mode) != StepResult::Ok
                           ? upload_failed(c, job)
                           : put_in_place(c, job);
            const UniqueFd written = dl_open_written(job.target);
            const StepResult failed = xfer_verify_result(c, true, job.verify, r, written.get(),
                                                         dl_written_shown(job.target), job.text_mode);
            return failed != StepResult::Ok ? download_failed(c, job, failed, false) : download_finish(c, job);
        }
        case FileEvent::PutInPlace:
            if (r == StepResult::Ok) return end(c, job, StepResult::Ok);
            if (job.final_removed || !client_connected(c)) return upload_failed(c, job);
            // Some servers refuse to rename over an existing file: the old one goes first.
            job.final_removed = true;
            run(c, job, steps.remove(c, beside(job, job.final_name), false), FileEvent::TargetRemoved);
            return;
        case FileEvent::TargetRemoved:
            if (r != StepResult::Ok) return upload_failed(c, job);
            return put_in_place(c, job);
        case FileEvent::TemporaryRemoved: return end(c, job, StepResult::Failed);
    }
    return client_unexpected_event(c, FILE_MACHINE, event);
}

}  // namespace engine
