// The per-file machine of the multi-file transfers over a protocol table of scripted steps: each step ends at once
// with the result its row gives it, and the table keeps the remote files in memory. A row gives the duplicate-file
// rule, what the remote side holds and what each step ends with; it expects the steps called, the files left on
// either side and the transfer's result.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/file_hash.h"
#include "engine/client/file_job.h"
#include "engine/client/file_machine.h"
#include "engine/client/protocol_ops.h"
#include "base/step_result.h"
#include "engine/client/transfer_driver.h"
#include "engine/client/transfer_steps.h"
#include "engine/net/async_socket.h"
#include "support/temp_dir.h"
#include "tests/engine/client/transfer_client_fixture.h"

namespace filemachinetest {

using namespace engine;
using clienttest::LogSink;
using Files = std::map<std::string, std::string>;  // name -> content
using Results = std::map<std::string, std::deque<StepResult>>;

// Eight bytes that the rows cut and join: the first four are "new ", the rest "data". Changing it
// means changing the MD5 below and the partial file of the resume rows.
const std::string CONTENT = "new data";
// The MD5 of CONTENT, written out because a row expects it inside a log line. It has to follow any
// change of CONTENT.
const std::string CONTENT_MD5 = "e83ca39a795e57283ec1d12eda0fecd3";
// It also sets the length kept with resize, so it must not exceed the data being moved, or the
// remainder would be filled with NUL bytes.
constexpr std::size_t CUT = 4;  // a move that fails has moved this much

// The remote side and the steps' record, for the table's steps (plain functions).
struct Scripted {
    // Keyed by bare file name, without a folder; base() cuts the paths of a rename or delete down
    // to match.
    Files remote;
    Results results;          // by step: the results of its calls in turn; none left: Ok
    bool temporary = false;   // an upload goes under a temporary name first
    std::string hash_answer;  // what the server says the hash is
    // Names are entered when the machine asks for a step, in order; the data steps get "@" and the
    // resume offset added once they run.
    std::vector<std::string> called{};
    std::string from{}, to{};  // of the rename or delete in hand
};
// The steps are plain functions with no room for a context of their own, so they reach the record
// of the running test through this pointer. The test points it at a local object and clears it at
// the end.
Scripted* script = nullptr;

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so a bare name comes back whole.
// "/r/f.bin" gives "f.bin".
std::string base(const std::string& path) { return path.substr(path.rfind('/') + 1); }

StepResult next_result(const std::string& step) {
    // Indexing creates an empty queue for a step the row does not mention, which then counts as
    // Ok. With "rename" set to {FAILED, OK} the first call fails, the second succeeds, and later
    // ones would be Ok too.
    std::deque<StepResult>& queue = script->results[step];
    if (queue.empty()) return StepResult::Ok;
    const StepResult r = queue.front();
    queue.pop_front();
    return r;
}

// A step that runs `work` with its scripted result and ends at once.
template <void (*Work)(FileJob&, StepResult)>
XferStep scripted(const char* name) {
    // Recorded when the step is made, not when it runs. The lambda captures nothing and reads the
    // name back from the end of the list, so no other step may be recorded between making this one
    // and running it.
    script->called.emplace_back(name);
    return [](TransferClient* c, ClientContinuation done) {
        // The result is drawn first so that the work can act on it, and the work is finished
        // before done is called: whatever follows sees the files as this step leaves them.
        const StepResult r = next_result(script->called.back());
        Work(*xfer_file_in_hand(c), r);
        done(c, r);
        return 0;
    };
}

void nothing(FileJob&, StepResult) {}

void attributes_of(FileJob& job, StepResult) {
    // A file the remote side lacks leaves the attributes cleared, as no entry is found below.
    file_entry_clear(job.remote_attrs);
    if (!job.download) {
        job.final_name.clear();
        if (script->temporary) {
            // From here the data goes to "f.bin.tmp", while final_name keeps "f.bin" for the
            // rename at the end.
            job.final_name = job.remote.name;
            job.remote.name = job.final_name + ".tmp";
        }
    }
    // With a temporary name in use the lookup takes the final name, so the duplicate rule judges
    // the old "f.bin" and not the "f.bin.tmp" that is yet to be written.
    const auto it = script->remote.find(job.download             ? job.remote.name
                                        : job.final_name.empty() ? job.remote.name
                                                                 : job.final_name);
    if (it != script->remote.end()) {
        job.remote_attrs.size = it->second.size();
        // The files in memory carry no times, so the job's own remote time is handed back.
        job.remote_attrs.file_time = job.remote.file_time;
    }
}

void keep_old(FileJob& job, StepResult r) {
    if (r != StepResult::Ok) return;
    // Both index expressions may run in either order: inserting into a std::map leaves references
    // to its other elements valid.
    script->remote[job.remote.name + ".fbak"] = script->remote[job.remote.name];
    script->remote.erase(job.remote.name);
}

// Moves the data from the resume offset; a failed move has moved part of it.
void move(FileJob& job, StepResult r) {
    // The scripted result was already looked up under the plain name, so the name can now grow to,
    // say, "move@4".
    script->called.back() += "@" + std::to_string(job.resume_offset);
    if (job.download) {
        // At offset 4 this is "data", which completes a partial file holding "new ". At offset 0
        // it is the whole content.
        std::string data = CONTENT.substr(job.resume_offset);
        if (r != StepResult::Ok) data.resize(CUT);
        ASSERT_EQ(file_write(job.data_file, data.data(), data.size()), static_cast<std::int64_t>(data.size()));
        return;
    }
    std::string data(64, '\0');
    // A read error gives a negative count, which is taken as no data. One read of up to 64 bytes
    // is enough for the short contents of the rows.
    data.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, file_read(job.data_file, data.data(), 64))));
    if (r != StepResult::Ok) data.resize(CUT);
    // This is the temporary name when there is one, so the old target stays untouched until the
    // rename.
    std::string& target = script->remote[job.remote.name];
    // A resumed upload keeps the remote file up to the offset and replaces everything after it;
    // otherwise the old content goes entirely.
    target = job.resume_offset ? target.substr(0, job.resume_offset) + data : data;
}

// The move of a protocol that settles the data's way with the server first: "address" (its result as the row
// gives it), then the local side opened by the machine as that settled, then "move".
XferStep move_step() {
    script->called.emplace_back("address");
    return [](TransferClient* c, ClientContinuation done) {
        FileJob& job = *xfer_file_in_hand(c);
        // The offset is noted before the local file is opened. When a resume is refused, the
        // record reads "address@4" and then "move@0", which shows that the machine went back to
        // the start.
        script->called.back() += "@" + std::to_string(job.resume_offset);
        const StepResult settled = next_result("address");
        // A refused resume is not a failure here: it is passed on to xfer_file_open_data, which
        // has to turn the job into an overwrite. Any other bad result ends the step before the
        // local file is opened and before "move" is recorded.
        if ((settled != StepResult::Ok && settled != StepResult::ResumeRefused) ||
            xfer_file_open_data(c, job, settled) != StepResult::Ok) {
            done(c, StepResult::Failed);
            return 0;
        }
        script->called.emplace_back("move");
        const StepResult r = next_result("move");
        move(job, r);
        done(c, r);
        return 0;
    };
}

// Nothing to do: the server's answer was put in the client's frame when the step was made.
void hash(FileJob&, StepResult) {}

void rename_now(FileJob&, StepResult r) {
    if (r != StepResult::Ok) return;
    // An existing target is simply replaced. A server that refuses this is played by a scripted
    // failure, which leaves both files as they were.
    script->remote[script->to] = script->remote[script->from];
    script->remote.erase(script->from);
}

void remove_now(FileJob&, StepResult r) {
    if (r == StepResult::Ok) script->remote.erase(script->from);
}

XferStep unexpected_step(TransferClient*, const std::string& path) {
    // No row lists such an entry, so a folder or listing step in these single-file runs shows up
    // as a difference in the steps called.
    script->called.push_back("unexpected " + path);
    return XferStep{};
}

// Entries either record a step and return it to be run, or are null. Since move_opens_local is
// set, move_step opens the local file itself, after the address is settled.
const TransferSteps SCRIPTED_STEPS = {
    .relative_names = false,
    .enter = unexpected_step,
    .make_folder = unexpected_step,
    .list = [](TransferClient* c, FileEntryList*, bool) { return unexpected_step(c, "list"); },
    .attributes = [](TransferClient*, FileJob&) { return scripted<attributes_of>("attributes"); },
    .settle_resume = nullptr,
    .keep_old = [](TransferClient*, FileJob&) { return scripted<keep_old>("keep_old"); },
    .move_opens_local = true,
    .move = [](TransferClient*, FileJob&) { return move_step(); },
    .release =
        [](TransferClient*, FileJob& job, bool) {
            // Release is a direct call and not a step with a continuation, so a row cannot script
            // a result for it.
            script->called.emplace_back("release");
            file_close(job.data_file);
            return 0;
        },
    .stamp = [](TransferClient*, FileJob&) { return scripted<nothing>("stamp"); },
    .hash =
        [](TransferClient* c, const FileJob&) {
            // The answer is in place before the step ends, for the machine to compare with the
            // local file's hash. Rows that verify get "0", which is no MD5, so their check fails.
            client_frame(c).call =
                std::make_shared<ClientCall>(RequestCall{.argument = "", .answer = script->hash_answer});
            return scripted<hash>("hash");
        },
    .rename =
        [](TransferClient*, const std::string& from, const std::string& to) {
            // Both names are set afresh on each call. That matters when a refused rename is
            // followed by a delete, which overwrites `from`, and then by a second rename.
            script->from = base(from);
            script->to = base(to);
            return scripted<rename_now>("rename");
        },
    .set_folder_time = [](TransferClient* c, const std::string& folder,
                          FileTime) { return unexpected_step(c, folder); },
    .remove =
        [](TransferClient*, const std::string& path, bool) {
            script->from = base(path);
            return scripted<remove_now>("remove");
        },
    .check_folder = nullptr,
};

// A transfer of files goes through `steps`; the single operations are null, so these runs must not
// need them.
const ProtocolOps SCRIPTED_OPS = {
    .make_state = [] { return std::make_unique<ProtocolState>(); },
    .data_socket = false,
    .connect = nullptr,
    .disconnect = nullptr,
    .pwd = nullptr,
    .cd = nullptr,
    .mkdir = nullptr,
    .rename = nullptr,
    .custom_command = nullptr,
    .get_size = nullptr,
    .get_mtime = nullptr,
    .compare_attribute = nullptr,
    .list = nullptr,
    .steps = &SCRIPTED_STEPS,
};

// The files of a local folder, by name.
Files local_files(const std::string& folder) {
    // A folder that cannot be opened gives an empty map. Names starting with a dot are included,
    // so a left-over ".f.bin.part" is seen.
    Files out;
    DIR* d = ::opendir(folder.c_str());
    while (const dirent* e = d ? ::readdir(d) : nullptr)
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            out[e->d_name] = testsupport::read_file(folder + "/" + e->d_name);
    if (d) ::closedir(d);
    return out;
}

struct Row {
    const char* what;
    bool download;
    DupeRules rules;
    // 0 for no check, or the hash to use, such as HASH_MD5.
    int verify;
    Files local;   // before
    Files remote;  // before
    // Only the steps that should not simply succeed need an entry.
    Results results;
    bool temporary;
    // Compared in full and in order, with offsets, so an extra or missing step fails the row.
    std::vector<std::string> called;
    Files local_after;
    Files remote_after;
    int result;
    std::string logged;        // a line the run logs, when given
    std::string not_logged{};  // a line it does not log, when given
};

// The same action whatever the comparison of sizes finds, so a row tests the action and not the
// comparison.
DupeRules all(int action) { return DupeRules{DUPE_COMPARE_SIZE, action, action, action}; }
const DupeRules OVERWRITE = all(DUPE_OVERWRITE);
const std::string PARTIAL = ".f.bin.part";
constexpr auto OK = StepResult::Ok;
constexpr auto FAILED = StepResult::Failed;

// Fields are given by position, in the order of Row. In the resume rows the partial file holds
// "new ", 4 bytes of 8: if the server accepts, "move@4" adds "data"; if it refuses, "move@0"
// writes all 8 again, and both end as "new data". The table must stay below the constants it uses,
// as objects of one source file are initialised from top to bottom.
const Row ROWS[] = {
    {"a download goes whole",
     true,
     OVERWRITE,
     0,
     {{"f.bin", "old"}},
     {{"f.bin", CONTENT}},
     {},
     false,
     {"attributes", "address@0", "move@0", "release"},
     {{"f.bin", CONTENT}},
     {{"f.bin", CONTENT}},
     0,
     ""},
    {"a resume the server refuses becomes an overwrite",
     true,
     all(DUPE_RESUME),
     0,
     {{PARTIAL, "new "}},
     {{"f.bin", CONTENT}},
     {{"address", {StepResult::ResumeRefused}}},
     false,
     {"attributes", "address@4", "move@0", "release"},
     {{"f.bin", CONTENT}},
     {{"f.bin", CONTENT}},
     0,
     ""},
    {"a resume goes on from the partial file",
     true,
     all(DUPE_RESUME),
     0,
     {{PARTIAL, "new "}},
     {{"f.bin", CONTENT}},
     {},
     false,
     {"attributes", "address@4", "move@4", "release"},
     {{"f.bin", CONTENT}},
     {{"f.bin", CONTENT}},
     0,
     ""},
    {"a failed download keeps what arrived for a resume, and the old file",
     true,
     OVERWRITE,
     0,
     {{"f.bin", "old"}},
     {{"f.bin", CONTENT}},
     {{"move", {FAILED}}},
     false,
     {"attributes", "address@0", "move@0", "release"},
     {{"f.bin", "old"}, {PARTIAL, CONTENT.substr(0, CUT)}},
     {{"f.bin", CONTENT}},
     1,
     ""},
    {"a failed hash check keeps no partial file",
     true,
     OVERWRITE,
     HASH_MD5,
     {{"f.bin", "old"}},
     {{"f.bin", CONTENT}},
     {},
     false,
     {"attributes", "address@0", "move@0", "release", "hash"},
     {{"f.bin", "old"}},
     {{"f.bin", CONTENT}},
     1,
     "MD5 hash of downloaded file (" + CONTENT_MD5 + ") does not match that of remote file (0)"},
    {"an upload goes under a temporary name, renamed over the target",
     false,
     OVERWRITE,
     0,
     {{"f.bin", CONTENT}},
     {{"f.bin", "old"}},
     {},
     true,
     {"attributes", "address@0", "move@0", "release", "stamp", "rename"},
     {{"f.bin", CONTENT}},
     {{"f.bin", CONTENT}},
     0,
     ""},
    {"a rename refused over the target: the target is deleted, then the rename",
     false,
     OVERWRITE,
     0,
     {{"f.bin", CONTENT}},
     {{"f.bin", "old"}},
     {{"rename", {FAILED, OK}}},
     true,
     {"attributes", "address@0", "move@0", "release", "stamp", "rename", "remove", "rename"},
     {{"f.bin", CONTENT}},
     {{"f.bin", CONTENT}},
     0,
     ""},
    {"a failed upload deletes its temporary file",
     false,
     OVERWRITE,
     0,
     {{"f.bin", CONTENT}},
     {{"f.bin", "old"}},
     {{"move", {FAILED}}},
     true,
     {"attributes", "address@0", "move@0", "release", "remove"},
     {{"f.bin", CONTENT}},
     {{"f.bin", "old"}},
     1,
     ""},
    {"a failed remote size check fails the upload and deletes its temporary file",
     false,
     OVERWRITE,
     0,
     {{"f.bin", CONTENT}},
     {{"f.bin", "old"}},
     {{"stamp", {FAILED}}},
     true,
     {"attributes", "address@0", "move@0", "release", "stamp", "remove"},
     {{"f.bin", CONTENT}},
     {{"f.bin", "old"}},
     1,
     ""},
    {"a failed hash check of an upload deletes its temporary file",
     false,
     OVERWRITE,
     HASH_MD5,
     {{"f.bin", CONTENT}},
     {{"f.bin", "old"}},
     {},
     true,
     {"attributes", "address@0", "move@0", "release", "stamp", "hash", "remove"},
     {{"f.bin", CONTENT}},
     {{"f.bin", "old"}},
     1,
     ""},
    {"the rule keeps the old remote file under the rename suffix",
     false,
     all(DUPE_RENAME),
     0,
     {{"f.bin", CONTENT}},
     {{"f.bin", "old"}},
     {},
     false,
     {"attributes", "keep_old", "address@0", "move@0", "release", "stamp"},
     {{"f.bin", CONTENT}},
     {{"f.bin", CONTENT}, {"f.bin.fbak", "old"}},
     0,
     "Renaming duplicate file based on user defined rules"},
    {"a refused rename of the old remote file fails the upload before any data",
     false,
     all(DUPE_RENAME),
     0,
     {{"f.bin", CONTENT}},
     {{"f.bin", "old"}},
     {{"keep_old", {FAILED}}},
     false,
     {"attributes", "keep_old"},
     {{"f.bin", CONTENT}},
     {{"f.bin", "old"}},
     1,
     "Could not rename remote file"},
    {"a rename failure the step logged is not logged again",
     false,
     all(DUPE_RENAME),
     0,
     {{"f.bin", CONTENT}},
     {{"f.bin", "old"}},
     {{"keep_old", {StepResult::FailedLogged}}},
     false,
     {"attributes", "keep_old"},
     {{"f.bin", CONTENT}},
     {{"f.bin", "old"}},
     1,
     "",
     "Could not rename remote file"},
    {"the rules skip a file of the same size",
     true,
     all(DUPE_SKIP),
     0,
     {{"f.bin", "old"}},
     {{"f.bin", "new"}},
     {},
     false,
     {"attributes"},
     {{"f.bin", "old"}},
     {{"f.bin", "new"}},
     0,
     ""},
};

// GoogleTest finds this by its name and the type's namespace, and shows the description in
// messages in place of a dump of the row's bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.what; }

class FileMachineTable : public ::testing::TestWithParam<Row> {};

TEST_P(FileMachineTable, StepsFilesAndResult) {
    const Row& row = GetParam();
    testsupport::TempDir dir;
    for (const auto& [name, content] : row.local) testsupport::write_file(dir / name, content);
    // Working copies: the steps change the remote files and use up the queued results, while the
    // row stays const for the comparison.
    Scripted scripted{
        .remote = row.remote, .results = row.results, .temporary = row.temporary, .hash_answer = row.verify ? "0" : ""};
    script = &scripted;

    LogSink log;
    OwnerWake owner;
    TransferClient* client =
        client_create_with_ops(&SCRIPTED_OPS, LogSink::callback, &log, OwnerWake::wake_transfer, &owner, PROTO_FTP, 0);
    ASSERT_NE(client, nullptr);
    // A control connection that is open: the machine asks whether the server still answers.
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // The client gets one end of the pair. The test holds the other end open until the client is
    // gone, so the connection does not look closed during the run.
    sock_adopt(client->control, sockaddr_in{}, ends[0]);
    client->session.host = "scripted";
    client->session.current_remote_folder = "/r";
    client->session.current_local_folder = dir.path();

    TransferPairList pairs;
    TransferPair* pair = list_append_pair(pairs);
    pair->direction = row.download ? TransferDirection::Download : TransferDirection::Upload;
    pair->local.full_path = dir / "f.bin";
    pair->remote.full_path = "/r/f.bin";
    pair->remote.file_time = 133000000000000000;
    // Both directions get the row's rules, so `download` alone decides which set applies.
    const TransferRules rules{.download = row.rules, .upload = row.rules, .verify = row.verify};
    // A value the rows do not expect as a result, so the wait below can tell that the transfer has
    // not ended.
    int status = -1;
    const OpDone done{[](int, void* user, StepResult r) {
                          *static_cast<int*>(user) = status_of(r);
                          return 0;
                      },
                      1, &status};
    ASSERT_EQ(client_start_operation(client, done, true, [&] { return xfer_start_transfer(client, pairs, rules); }), 0);
    // Not an ASSERT: after a timeout the comparisons below still run and show how far the steps
    // came, and the client is still destroyed.
    EXPECT_TRUE(owner.wait_for([&] { return status != -1; }, std::chrono::seconds(60)));

    EXPECT_EQ(scripted.called, row.called);
    // The whole folder is compared, so a partial file left behind or wrongly removed fails the
    // row.
    EXPECT_EQ(local_files(dir.path()), row.local_after);
    EXPECT_EQ(scripted.remote, row.remote_after);
    EXPECT_EQ(status, row.result) << log.all();
    // The empty text means no check for a line.
    if (!row.logged.empty()) {
        EXPECT_NE(log.all().find(row.logged), std::string::npos) << log.all();
    }
    // This guard is needed: an empty text is found at position 0 of any log, so the check would
    // always fail.
    if (!row.not_logged.empty()) {
        EXPECT_EQ(log.all().find(row.not_logged), std::string::npos) << log.all();
    }

    // Destroyed while `script` is still set, so that a table function called on the way out would
    // find its record.
    client_destroy(client);
    ::close(ends[1]);
    script = nullptr;
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
    std::string name;
    // GoogleTest allows only letters, digits and underscores in these names, so spaces and
    // punctuation go. The cast keeps isalnum defined for negative chars.
    for (const char* p = info.param.what; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    // The index keeps names unique even when two descriptions agree in their first 40 letters. The
    // first row becomes "0_adownloadgoeswhole"; a row inserted in the middle renumbers those after
    // it.
    return std::to_string(info.index) + "_" + name.substr(0, 40);
}

INSTANTIATE_TEST_SUITE_P(Rows, FileMachineTable, ::testing::ValuesIn(ROWS), row_name);

}  // namespace filemachinetest
