// The FTP operation machines as machines: a trace names every transition (and every state the steps enter), and
// an event a machine does not know fails the operation with a line naming the machine instead of leaving the
// client busy.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/event_machine.h"
#include "engine/ftp/ftp_control.h"
#include "engine/ftp/ftp_data.h"
#include "engine/client/file_machine.h"
#include "engine/client/transfer_driver.h"
#include "engine/ftp/ftp_transfer.h"
#include "peers/scripted_server.h"
#include "tests/engine/client/transfer_client_fixture.h"

namespace {

using namespace clienttest;

// Pairs the name a machine uses in its log lines with a call that hands it one event. That name is
// part of the text the test looks for, so it must match the machine's own spelling.
struct MachineCase {
    const char* machine;
    std::function<void(int event, TransferClient* client, StepResult result)> run;
};

TEST(FtpMachines, AnUnexpectedEventFailsTheOperationAndSaysWhere) {
    // Each lambda turns the plain number into the machine's own event type, so one loop can drive
    // all five.
    const MachineCase cases[] = {
        {"FTP connect", [](int e, TransferClient* c, StepResult r) { return ftp_connect_chain(e, c, r); }},
        {"Transfer", [](int e, TransferClient* c, StepResult r) { xfer_transfer_engine(TransferEvent{e}, c, r); }},
        {"File", [](int e, TransferClient* c, StepResult r) { xfer_file_engine(FileEvent{e}, c, r); }},
        {"Delete", [](int e, TransferClient* c, StepResult r) { xfer_delete_engine(DeleteEvent{e}, c, r); }},
        {"FTP listing", [](int e, TransferClient* c, StepResult r) { ftp_list_folder(FtpListEvent{e}, c, r); }},
    };
    for (const MachineCase& m : cases) {
        SCOPED_TRACE(m.machine);
        ClientFixture f(PROTO_FTP);
        // No start call ran, so the completion frame is planted by hand. It lets the failing
        // machine report back to the fixture under the id 77.
        client_frame(f.client) = ClientFrame{ClientFixture::on_complete, 77, &f};
        m.run(4242, f.client, StepResult::Ok);
        // Fatal on purpose, because the next line reads completions[0].
        ASSERT_EQ(f.completions.size(), 1u);
        // The pair holds the id from the frame and the result, where 1 means failed.
        EXPECT_EQ(f.completions[0], std::make_pair(77, 1));
        EXPECT_FALSE(client_busy(f.client));
        EXPECT_TRUE(f.log.has(LOG_ERROR, std::string("ERROR: ") + m.machine + ": unexpected event 4242"))
            << f.log.all();
    }
}

// Runs a connect and a delete of one file against a scripted server, then compares the trace lines
// as a whole, so an extra, lost or reordered transition fails.
TEST(FtpMachines, TheTraceNamesEveryTransition) {
    peers::Script s = ftp_login_script();
    s.expect("DELE old.txt").send("250 Deleted\r\n");
    peers::ScriptedServer server(s);
    ClientFixture f(PROTO_FTP);
    // The switch takes no client, so it must be turned off again below. The checks in between are
    // EXPECTs, as a fatal one would return with tracing still on.
    event_trace_set(true);
    EXPECT_EQ(f.connect(server.port()), 0) << f.log.all();
    FileEntryList entries;
    FileEntry* e = list_append_entry(entries);
    e->name = "old.txt";
    e->full_path = "/home/bob/old.txt";
    EXPECT_EQ(f.run([&] {
        return client_start_delete(f.client, {ClientFixture::on_complete, 1016, &f}, entries);
    }),
              0)
        << f.log.all();
    event_trace_set(false);
    list_free_entries(entries);
    // The operation machines' events, and between them the states the steps they post go through.
    const std::vector<std::string> transitions = {
        "Trace: FTP connect: start (10001), result 0",         "Trace: FTP step: state greeting: resolving (10501)",
        "Trace: FTP step: state greeting: connecting (10502)", "Trace: FTP step: state greeting: awaited (10503)",
        "Trace: FTP connect: greeting done (10002), result 0", "Trace: FTP step: state login: USER (10510)",
        "Trace: FTP step: state login: USER answer (10511)",   "Trace: FTP step: state login: PASS answer (10512)",
        "Trace: FTP connect: login done (10003), result 0",    "Trace: FTP step: state PWD: start (10520)",
        "Trace: FTP step: state PWD: answer (10522)",          "Trace: FTP connect: folder asked (10004), result 0",
        "Trace: Delete: next entry (10651), result 0",         "Trace: FTP step: state DELE: start (11281)",
        "Trace: FTP step: state DELE: answer (11282)",         "Trace: Delete: next entry (10651), result 0",
    };
    std::vector<std::string> traced;
    {
        std::lock_guard<std::mutex> lock(f.log.mutex);
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        for (const auto& line : f.log.lines)
            if (line.second.rfind("Trace: ", 0) == 0) traced.push_back(line.second);
    }
    // "Delete: next entry" is expected twice for one file: the first event starts DELE, the second
    // follows its answer and finds nothing left.
    EXPECT_EQ(traced, transitions) << f.log.all();
}

}  // namespace
