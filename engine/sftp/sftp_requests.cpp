/*
 * Carries out the SFTP operations that need one request and one reply, and the change of folder,
 * which needs two. A step function runs again for each stage: it first builds a request from the
 * client's call record and sends it, then a later run turns the reply into the step's result.
 * Sizes, times and hashes go back into the same record. Replies are matched by the id kept in the
 * SFTP state, and the session remembers whether its current folder is still certain.
 */
#include "engine/sftp/sftp_requests.h"

#include <cctype>
#include <string_view>

#include "base/text_util.h"
#include "base/time_text.h"
#include "base/step_result.h"
#include "engine/sftp/sftp_step.h"

namespace engine {

namespace {

using S = SftpStepState;
constexpr uint8_t SFTP_LSTAT = 7;  // version 3's LSTAT (the number STAT had in version 0)

// The record of the call this step runs for, when it is of that kind.
template <class Call>
Call* call_of(AsyncSocket* s) {
    // Null for a record of another kind. The build functions test for that before anything is
    // sent, and the decide functions rely on it when they dereference the record.
    return client_call<Call>(sftp_session(s).client);
}

// One request, one reply: `build` fills the request (and logs what it sends), false when the step was handed
// no arguments of its kind (the step fails); `decide` turns the reply to it into the step's result. Replies to
// other ids go to `decide` too (it decides what they mean).
using BuildFn = bool (*)(AsyncSocket*, SftpRequest&);
using DecideFn = StepResult (*)(AsyncSocket*, SftpReply&);

// Entered several times for one step. For a size, the first run is in SizeSend, builds the STAT
// and sends it with SizeReply as the state to go on in; later runs wait there until a whole reply
// is in. Waiting returns without finishing the step, so the completion must not be expected from
// that path.
void single(AsyncSocket* s, SftpStepState send_state, SftpStepState reply_state, BuildFn build, DecideFn decide) {
    if (s->step_flags & SOCK_FLAG_NEW_STEP) sftp_step_begin(s, send_state);
    if (sftp_step_state(s) == send_state) {
        SftpRequest r;
        if (!build(s, r)) return sock_finish_step(s, StepResult::Failed);
        return sftp_send(s, r, reply_state);
    }
    SftpReply reply;
    switch (sftp_await(s, reply)) {
        case SftpAwait::wait: return;
        case SftpAwait::failed: return sock_finish_step(s, StepResult::Failed);
        case SftpAwait::reply: break;
    }
    return sock_finish_step(s, decide(s, reply));
}

// A reply with another id is not passed over to wait for the right one: the decide functions and
// cd_step end the step as Failed.
bool ours(AsyncSocket* s, const SftpReply& reply) { return reply.id == sftp_state(s).last_id; }

// STATUS 0 with our id: 0; a refusal is logged with the server's reason: 1.
StepResult status_ok(AsyncSocket* s, SftpReply& reply, const std::string& what) {
    uint32_t code = 0;
    std::string message;
    if (!ours(s, reply) || reply.type != SFTP_STATUS || !sftp_read_status(reply, &code, &message)) {
        sftp_log(s, "ERROR: " + what + " failed: unexpected answer from the server", LOG_ERROR);
        return StepResult::Failed;
    }
    if (code == SFTP_OK) return StepResult::Ok;
    // The server may leave its message empty, and the number then stands in for it, as in "status
    // 4". A message that is there comes from the other side and is logged through sftp_shown.
    sftp_log(
        s, "ERROR: " + what + " failed: " + (message.empty() ? "status " + std::to_string(code) : sftp_shown(message)),
        LOG_ERROR);
    // A refusal counts as Failed here, while mkdir, set-time and cd report theirs as Refused.
    return StepResult::Failed;
}

// The path is the first field after the header. For REMOVE, RMDIR, REALPATH, STAT and LSTAT it is
// also the last; MKDIR and SETSTAT append their attributes afterwards.
void build_path_request(AsyncSocket* s, SftpRequest& r, uint8_t type, const std::string& path) {
    sftp_begin(s, r, type);
    sftp_put_string(r, path);
}

// ---- single requests

// A request that names the call's path.
bool build_path_call(AsyncSocket* s, SftpRequest& r, uint8_t type) {
    const PathCall* call = call_of<PathCall>(s);
    if (!call) return false;
    build_path_request(s, r, type, call->path);
    return true;
}
// Needs a PathCall to be present, so call it only after a build function has checked for one. The
// reference points into the record and lasts no longer than it.
const std::string& call_path(AsyncSocket* s) { return call_of<PathCall>(s)->path; }

bool build_remove(AsyncSocket* s, SftpRequest& r) { return build_path_call(s, r, SFTP_REMOVE); }
StepResult decide_remove(AsyncSocket* s, SftpReply& reply) {
    return status_ok(s, reply, "Deleting remote file " + sftp_shown(call_path(s)));
}

// Removing or renaming a folder may take the current folder (or one above it) away: changing back into it
// must then ask the server again.
bool build_rmdir(AsyncSocket* s, SftpRequest& r) {
    if (!call_of<PathCall>(s)) return false;
    // Cleared when the request is built, not when it succeeds: if the reply is lost, the folder
    // may be gone all the same. After a refusal it merely stays cleared until a cd succeeds.
    sftp_session(s).remote_folder_certain = false;
    return build_path_call(s, r, SFTP_RMDIR);
}
StepResult decide_rmdir(AsyncSocket* s, SftpReply& reply) {
    return status_ok(s, reply, "Removing remote folder " + sftp_shown(call_path(s)));
}

bool build_rename(AsyncSocket* s, SftpRequest& r) {
    const RenameCall* call = call_of<RenameCall>(s);
    if (!call) return false;
    sftp_session(s).remote_folder_certain = false;
    sftp_begin(s, r, SFTP_RENAME);
    // The old path goes first and the new one second; the server tells them apart by their order
    // alone.
    sftp_put_string(r, call->from);
    sftp_put_string(r, call->to);
    return true;
}
StepResult decide_rename(AsyncSocket* s, SftpReply& reply) {
    const RenameCall& call = *call_of<RenameCall>(s);
    return status_ok(s, reply, "Renaming " + sftp_shown(call.from) + " to " + sftp_shown(call.to));
}

bool build_mkdir(AsyncSocket* s, SftpRequest& r) {
    if (!call_of<PathCall>(s)) return false;
    const std::string& path = call_path(s);
    FileEntry attrs;
    // The state bits name the attributes that are present, here the permissions alone. 0777 asks
    // for full rights, which a Unix server usually narrows by its umask: with 022 the folder gets
    // 0755.
    attrs.state = SFTP_ATTR_PERMISSIONS;
    attrs.permissions = 0777;
    build_path_request(s, r, SFTP_MKDIR, path);
    sftp_attrs_encode(r, attrs);
    sftp_log(s, "mkdir " + sftp_shown(path), LOG_SENT);
    return true;
}
// An answer that cannot be matched or read is Failed, while a readable status other than OK is
// Refused, so the caller can tell a broken exchange from a server that said no. A folder that
// already exists normally ends up as Refused.
StepResult decide_mkdir(AsyncSocket* s, SftpReply& reply) {
    uint32_t code = 0;
    if (!ours(s, reply)) return StepResult::Failed;
    if (reply.type != SFTP_STATUS || !sftp_read_status(reply, &code)) {
        sftp_log(s, "Failed to create folder", LOG_ERROR);
        return StepResult::Failed;
    }
    if (code == SFTP_OK) {
        sftp_log(s, "Successfully created folder", LOG_INFO);
        return StepResult::Ok;
    }
    sftp_log(s, "Could not create folder", LOG_WARNING);
    return StepResult::Refused;
}

bool build_set_mtime(AsyncSocket* s, SftpRequest& r) {
    const SetTimeCall* call = call_of<SetTimeCall>(s);
    if (!call) return false;
    build_path_request(s, r, SFTP_SETSTAT, call->path);
    // The stored file time is converted to Unix seconds, and the session's protocol version goes
    // along because the encoder needs it.
    sftp_attrs_encode_times(r, sftp_state(s).version, xfer_filetime_to_time_t(call->time));
    return true;
}
// Splits the outcomes as decide_mkdir does, but also logs an answer with a foreign id.
StepResult decide_set_mtime(AsyncSocket* s, SftpReply& reply) {
    uint32_t code = 0;
    if (!ours(s, reply)) {
        sftp_log(s, "Error during setting modification time - MsgID error", LOG_ERROR);
        return StepResult::Failed;
    }
    if (reply.type != SFTP_STATUS || !sftp_read_status(reply, &code)) {
        sftp_log(s, "Error during updating modification time - unknown status error", LOG_ERROR);
        return StepResult::Failed;
    }
    if (code == SFTP_OK) {
        sftp_log(s, "Successfully updated modification time", LOG_INFO);
        return StepResult::Ok;
    }
    sftp_log(s, "Could not update modification time", LOG_WARNING);
    return StepResult::Refused;
}

// ---- size and time

bool build_stat_of_argument(AsyncSocket* s, SftpRequest& r) {
    RequestCall* call = call_of<RequestCall>(s);
    if (!call) return false;
    // STAT follows links, so a link answers with the size and time of what it points to. Its
    // message number depends on the protocol version, hence the lookup by state.
    build_path_request(s, r, sftp_stat_type(sftp_state(s)), call->argument);
    // Emptied so that a step that fails cannot leave an earlier answer in the record.
    call->answer.clear();
    return true;
}
// The ATTRS answer to the STAT in the scratch entry: false for anything else.
bool stat_answer(AsyncSocket* s, SftpReply& reply, FileEntry& entry) {
    // Cleared ahead of the checks, so the entry carries nothing over from earlier use even when
    // the result is false.
    file_entry_clear(entry);
    return ours(s, reply) && reply.type == SFTP_ATTRS && sftp_attrs_decode(reply.body, entry);
}
StepResult decide_size(AsyncSocket* s, SftpReply& reply) {
    FileEntry entry;
    // Attributes are optional in an ATTRS reply, so the flag is tested: without it a missing size
    // would pass for 0, while an empty file with the flag set rightly answers "0".
    if (!stat_answer(s, reply, entry) || !(entry.state & SFTP_ATTR_SIZE)) return StepResult::Failed;
    call_of<RequestCall>(s)->answer = std::to_string(entry.size);
    return StepResult::Ok;
}
StepResult decide_mtime(AsyncSocket* s, SftpReply& reply) {
    FileEntry entry;
    if (!stat_answer(s, reply, entry) || !(entry.state & SFTP_ATTR_ACMODTIME)) return StepResult::Failed;
    // The conversion writes its text straight into the record's answer, and only a return of 0
    // counts as success.
    return ftp_filetime_to_mdtm(call_of<RequestCall>(s)->answer, entry.file_time) == 0 ? StepResult::Ok
                                                                                       : StepResult::Failed;
}

// ---- hashes

struct HashQuery {
    const char* algorithm;  // what is asked for, and what the answer's name must begin with
    // In bytes: 4, 16 and 20 for the three queries below, which makes 8, 32 and 40 hex digits.
    std::size_t raw_length;
};
constexpr HashQuery CRC32{"crc32", 4}, MD5{"md5", 16}, SHA1{"sha1", 20};

bool build_hash(AsyncSocket* s, SftpRequest& r, const HashQuery& q) {
    RequestCall* call = call_of<RequestCall>(s);
    if (!call) return false;
    sftp_begin(s, r, SFTP_EXTENDED);
    sftp_put_string(r, "check-file-name");
    sftp_put_string(r, call->argument);
    sftp_put_string(r, q.algorithm);
    // These are the start offset, the length and the block size, in the order the extension
    // expects. A length of 0 means up to the end of the file, and a block size of 0 asks for one
    // hash over the whole range instead of one per block.
    wire_put_u64(r.body, 0);
    wire_put_u64(r.body, 0);
    wire_put_u32(r.body, 0);
    call->answer.clear();
    return true;
}

// True for an empty text; its caller passes at least 8 characters, so that case does not arise.
bool is_hex(std::string_view text) {
    for (char c : text)
        if (text_hex_digit(c) < 0) return false;
    return true;
}

// The hash of a check-file answer: hex text as most servers send it, or the raw bytes of the draft's
// form (hex-encoded here).
StepResult decide_hash(AsyncSocket* s, SftpReply& reply, const HashQuery& q) {
    if (!ours(s, reply)) return StepResult::Failed;
    if (reply.type == SFTP_STATUS) return StepResult::Failed;  // no such extension (or no hash): never a match
    std::string name;
    if (reply.type != SFTP_EXTENDED_REPLY || !sftp_read_text(reply.body, name)) return StepResult::Failed;
    // What is left once the name has been read. The view points into the reply's buffer, so the
    // hash is copied out of it below.
    const std::string_view rest(reinterpret_cast<const char*>(wire_ptr(reply.body)), wire_len(reply.body));
    const std::size_t hex_length = q.raw_length * 2;
    std::string hash;
    // Raw bytes must match the length exactly, while hex text may be followed by more, which is
    // ignored. For MD5, 16 remaining bytes are encoded to 32 digits, 32 or more that begin with 32
    // hex digits are taken as text, and 20 are rejected.
    if (rest.size() == q.raw_length) {
        hash = text_hex(reinterpret_cast<const unsigned char*>(rest.data()), rest.size());
    } else if (rest.size() >= hex_length && is_hex(rest.substr(0, hex_length))) {
        hash.assign(rest.substr(0, hex_length));
    } else {
        return StepResult::Failed;
    }
    call_of<RequestCall>(s)->answer = hash;
    // Only the beginning of the name is compared, with its letters lowered: "SHA1" passes for
    // "sha1", while "sha256" fails at its fourth character. The cast to unsigned char is needed
    // because tolower is undefined for negative values other than EOF.
    const std::string_view expected(q.algorithm);
    if (name.size() < expected.size()) return StepResult::Failed;
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != expected[i]) return StepResult::Failed;
    return StepResult::Ok;
}

// ---- change of folder

void cd_step(AsyncSocket* s) {
    // REALPATH first gives the canonical path, then STAT confirms that it is a folder. The
    // session's current folder changes only after both, so a failure at either stage leaves the
    // old one in force.
    ClientSession& cs = sftp_session(s);
    SftpState& st = sftp_state(s);
    if (s->step_flags & SOCK_FLAG_NEW_STEP) sftp_step_begin(s, S::CdSend);
    PathCall* call = call_of<PathCall>(s);
    if (!call) return sock_finish_step(s, StepResult::Failed);
    if (sftp_step_state(s) == S::CdSend) {
        SftpRequest r;
        build_path_request(s, r, SFTP_REALPATH, call->path);
        sftp_log(s, "cd " + sftp_shown(call->path), LOG_SENT);
        return sftp_send(s, r, S::CdRealpath);
    }
    SftpReply reply;
    switch (sftp_await(s, reply)) {
        case SftpAwait::wait: return;
        case SftpAwait::failed: return sock_finish_step(s, StepResult::Failed);
        case SftpAwait::reply: break;
    }
    if (!ours(s, reply)) return sock_finish_step(s, StepResult::Failed);
    // Serves both stages: a STATUS in place of the NAME or the ATTRS is the server declining the
    // path.
    if (reply.type == SFTP_STATUS) {
        sftp_log(s, "Path not accessible", LOG_WARNING);
        return sock_finish_step(s, StepResult::Refused);
    }
    if (sftp_step_state(s) == S::CdRealpath) {
        uint32_t count = 0;
        std::string path;
        if (reply.type != SFTP_NAME) {
            sftp_log(s, "Could not change to remote folder", LOG_ERROR);
            return sock_finish_step(s, StepResult::Failed);
        }
        // The reads run left to right because each one moves on through the reply: the count, then
        // the name. The path must be absolute since listings build full paths by appending to it;
        // "/srv/data" passes, "data" is refused.
        if (wire_get_u32_checked(reply.body, &count) != 0 || count != 1 || !sftp_read_text(reply.body, path) ||
            path.empty() || path[0] != '/') {
            sftp_log(s, "Path not accessible", LOG_WARNING);
            return sock_finish_step(s, StepResult::Refused);
        }
        // Stored in the record because locals do not survive until the STAT's reply, which arrives
        // in a later run.
        call->path = path;  // the server's canonical form
        SftpRequest r;
        build_path_request(s, r, sftp_stat_type(st), call->path);
        return sftp_send(s, r, S::CdStat);
    }
    // Only the STAT's reply gets this far. A link to a folder is accepted because STAT describes
    // its target; a file ends as Failed.
    FileEntry attrs;
    if (reply.type == SFTP_ATTRS && sftp_attrs_decode(reply.body, attrs) && attrs.type == ENTRY_FOLDER) {
        sftp_log(s, "Successfully changed path", LOG_INFO);
        cs.current_remote_folder = call->path;
        // Makes up for the clearing by rmdir and rename: the server has just confirmed this path.
        cs.remote_folder_certain = true;
        return sock_finish_step(s, StepResult::Ok);
    }
    sftp_log(s, "Could not change to remote folder", LOG_ERROR);
    return sock_finish_step(s, StepResult::Failed);
}

}  // namespace

void sftp_step_remove(AsyncSocket* s) { return single(s, S::RemoveSend, S::RemoveReply, build_remove, decide_remove); }
void sftp_step_rmdir(AsyncSocket* s) { return single(s, S::RmdirSend, S::RmdirReply, build_rmdir, decide_rmdir); }
void sftp_step_rename(AsyncSocket* s) { return single(s, S::RenameSend, S::RenameReply, build_rename, decide_rename); }
void sftp_step_mkdir(AsyncSocket* s) { return single(s, S::MkdirSend, S::MkdirReply, build_mkdir, decide_mkdir); }
void sftp_step_set_mtime(AsyncSocket* s) {
    return single(s, S::SetTimeSend, S::SetTimeReply, build_set_mtime, decide_set_mtime);
}
// Size and time send the same STAT and differ only in which attribute of the reply they demand.
void sftp_step_size(AsyncSocket* s) {
    return single(s, S::SizeSend, S::SizeReply, build_stat_of_argument, decide_size);
}
void sftp_step_mtime(AsyncSocket* s) {
    return single(s, S::MtimeSend, S::MtimeReply, build_stat_of_argument, decide_mtime);
}
void sftp_step_cd(AsyncSocket* s) { return cd_step(s); }

void sftp_step_lstat_kind(AsyncSocket* s) {
    // In version 0 the number 7 would be a STAT, which follows links and could not tell a link
    // from a folder. Nothing is sent then, and the step ends with Ok, the result that otherwise
    // means a folder.
    if ((s->step_flags & SOCK_FLAG_NEW_STEP) && sftp_state(s).version == 0) {
        sftp_step_begin(s, S::LstatSend);
        return sock_finish_step(s, StepResult::Ok);
    }
    return single(
        s, S::LstatSend, S::LstatReply,
        [](AsyncSocket* x, SftpRequest& r) { return build_path_call(x, r, SFTP_LSTAT); },
        [](AsyncSocket* x, SftpReply& reply) {
            // LSTAT describes the link itself, so a link to a folder gives NotAFolder. A STATUS
            // reply, such as for a missing path, is Failed instead.
            FileEntry entry;
            if (!stat_answer(x, reply, entry)) return StepResult::Failed;
            return entry.type == ENTRY_FOLDER ? StepResult::Ok : StepResult::NotAFolder;
        });
}

void sftp_step_check_crc32(AsyncSocket* s) {
    // BuildFn and DecideFn are plain function pointers, to which only lambdas without captures
    // convert; the query is therefore named as a constant, not captured.
    return single(
        s, S::Crc32Send, S::Crc32Reply, [](AsyncSocket* x, SftpRequest& r) { return build_hash(x, r, CRC32); },
        [](AsyncSocket* x, SftpReply& reply) { return decide_hash(x, reply, CRC32); });
}
void sftp_step_check_md5(AsyncSocket* s) {
    return single(
        s, S::Md5Send, S::Md5Reply, [](AsyncSocket* x, SftpRequest& r) { return build_hash(x, r, MD5); },
        [](AsyncSocket* x, SftpReply& reply) { return decide_hash(x, reply, MD5); });
}
// The SHA1 query reaches both halves: it names the algorithm in the request and sets the 20 raw
// bytes or 40 hex digits accepted in the reply, so both lambdas must use the same one.
void sftp_step_check_sha1(AsyncSocket* s) {
    return single(
        s, S::Sha1Send, S::Sha1Reply, [](AsyncSocket* x, SftpRequest& r) { return build_hash(x, r, SHA1); },
        [](AsyncSocket* x, SftpReply& reply) { return decide_hash(x, reply, SHA1); });
}

}  // namespace engine
