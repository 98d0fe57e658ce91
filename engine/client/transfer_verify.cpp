/*
 * Compares a hash the server gave with one computed from the local file, and sets modification
 * times on local files. The hash request has to be made before the result is judged, because the
 * server's answer is taken from the client's current call. The local file is hashed through its
 * open descriptor, a second time in wire form when a text transfer does not match at first. The
 * three ways to set a time differ only in how they reach the file and share one conversion.
 */
#include "engine/client/transfer_verify.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/file_hash.h"
#include "base/time_text.h"
#include "engine/net/local_work.h"
#include "platform/path_walk.h"
#include "platform/unique_fd.h"

namespace engine {

const char* xfer_hash_name(int kind) { return kind == HASH_CRC32 ? "CRC32" : kind == HASH_MD5 ? "MD5" : "SHA1"; }

size_t xfer_hash_local(int kind, int fd, const std::string& shown, std::string& out, const StopRequest* stop,
                       bool wire_text) {
    size_t length = 0;
    // The lambda writes length and out by reference, so this relies on sock_run_local_work
    // returning only once the work is done.
    sock_run_local_work([&] { length = hash_fd_as(kind, fd, shown, wire_text, out, nullptr, stop); });
    return length;
}

void xfer_verify_log_start(TransferClient* c, bool download, int kind) {
    client_log(c->session, 1,
               std::string("Verifying file ") + (download ? "download" : "upload") + " by comparing " +
                   xfer_hash_name(kind) + " hashes",
               LOG_INFO);
}

StepResult xfer_verify_result(TransferClient* c, bool download, int kind, StepResult result, int local_fd,
                              const std::string& shown, bool text) {
    ClientSession& cs = c->session;
    const std::string hash = xfer_hash_name(kind);
    // The step's own result is passed back unchanged, so the caller can still tell one kind of
    // failure from another. The local file is not read at all in this case.
    if (result != StepResult::Ok) {
        client_log(cs, 1, "Remote server does not support " + hash + " hash verification", LOG_ERROR);
        return result;
    }
    std::string local;
    xfer_hash_local(kind, local_fd, shown, local, &c->stop);
    // Checked before any comparison, because a stopped hash is empty and would otherwise be logged
    // as a mismatch.
    if (c->stop.asked()) {
        client_log(cs, 1, "ERROR: The " + hash + " hash of the local file was interrupted", LOG_ERROR);
        return StepResult::FailedLogged;
    }
    const RequestCall* asked = client_call<RequestCall>(c);
    // Without a current request call the answer counts as empty.
    const std::string remote = asked ? asked->answer : std::string();
    // A server keeps text in its own form: with LF line ends as here, or with CR LF as on the wire.
    if (text && !hash_text_equal(kind, local, remote)) {
        std::string wire;
        xfer_hash_local(kind, local_fd, shown, wire, &c->stop, true);
        // The wire hash replaces the local one only on a match, so a mismatch message shows the
        // hash of the file as it is stored here.
        if (hash_text_equal(kind, wire, remote)) local = wire;
    }
    // Reached by both kinds of transfer; after a wire match the two are equal and this test
    // passes.
    if (!hash_text_equal(kind, local, remote)) {
        client_log(cs, 1,
                   download ? hash + " hash of downloaded file (" + local + ") does not match that of remote file (" +
                                  remote + ")"
                            : hash + " hash of local file (" + local +
                                  ") does not match that of uploaded remote file (" + remote + ")",
                   LOG_ERROR);
        return StepResult::FailedLogged;
    }
    client_log(cs, 1, hash + " hash matching was successful", LOG_INFO);
    return StepResult::Ok;
}

namespace {

// Access time left as it is; modification time `time`.
void local_times(FileTime time, timespec times[2]) {
    // What is left after the whole seconds becomes nanoseconds: 1.5 seconds past 1970 gives second
    // 1 and 5000000 ticks, or 500000000 ns. The system accepts only 0 to 999999999 here, so the
    // conversion to seconds must round down.
    std::int64_t secs = xfer_filetime_to_time_t(time);
    long nanos = static_cast<long>((time - xfer_time_t_to_filetime(secs)) * 100);
    // UTIME_OMIT tells the system to ignore this entry, its seconds included.
    times[0] = {0, UTIME_OMIT};
    times[1] = {static_cast<time_t>(secs), nanos};
}

}  // namespace

void xfer_set_local_mtime(const std::string& path, FileTime time) {
    // The folder by the link rule (platform/path_walk.h).
    std::string name;
    const UniqueFd folder(path_walk_open_parent(path, &name));
    // When the parent folder could not be opened the time is left alone. Otherwise the descriptor
    // stays open until the call is done and is closed on return.
    if (folder.get() >= 0) xfer_set_local_mtime_at(folder.get(), name, time);
}

void xfer_set_local_mtime_at(int folder_fd, const std::string& name, FileTime time) {
    timespec times[2];
    local_times(time, times);
    // A link's own time, never its target's.
    ::utimensat(folder_fd, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Works on the open descriptor, so it still reaches the right file after a rename.
void xfer_set_local_mtime_fd(int fd, FileTime time) {
    timespec times[2];
    local_times(time, times);
    ::futimens(fd, times);
}

}  // namespace engine
