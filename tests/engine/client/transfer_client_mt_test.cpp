// The transfer client's own rules: one operation at a time, completion order, the operation stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peers/scripted_server.h"
#include "tests/engine/client/transfer_client_fixture.h"

namespace {

using namespace clienttest;
using peers::Script;
using peers::ScriptedServer;

TEST(TransferClient, PostedResultArrivesLaterOnTheOwnerThread) {
    ClientFixture f(PROTO_FTP);
    ASSERT_NE(f.client, nullptr);
    ASSERT_EQ(client_post_result(f.client, {ClientFixture::on_complete, 1038, &f}, StepResult::ResumeRefused), 0);
    EXPECT_TRUE(f.completions.empty());  // nothing before the owner drains
    EXPECT_TRUE(client_busy(f.client));
    ASSERT_TRUE(f.wait());
    EXPECT_EQ(f.completions, (std::vector<std::pair<int, int>>{{1038, 4}}));
    EXPECT_FALSE(client_busy(f.client));
}

TEST(TransferClient, SecondStartWhileBusyIsRefusedAndOnlyTheFirstCompletes) {
    Script s = ftp_login_script("/");
    s.expect("CWD /a").pause(std::chrono::milliseconds(300)).send("250 ok\r\n").expect("PWD").send("257 \"/a\"\r\n");
    ScriptedServer server(s);
    ClientFixture f(PROTO_FTP);
    ASSERT_EQ(f.connect(server.port()), 0) << f.log.all();
    ASSERT_EQ(client_cd(f.client, {ClientFixture::on_complete, 1003, &f}, "/a"), 0);
    EXPECT_EQ(client_cd(f.client, {ClientFixture::on_complete, 1003, &f}, "/b"), 1);
    EXPECT_EQ(client_post_result(f.client, {ClientFixture::on_complete, 1038, &f}, StepResult::Ok), 1);
    EXPECT_EQ(client_connect(f.client, {ClientFixture::on_complete, 1001, &f},
                             {.host = "127.0.0.1", .port = 1, .user = "y", .password = "x", .interaction = {}}),
              1);
    ASSERT_TRUE(f.wait(2));
    EXPECT_FALSE(f.wait(3, std::chrono::seconds(1)));  // no stray completion follows
    EXPECT_EQ(f.completions.size(), 2u);
    EXPECT_EQ(f.completions.back(), std::make_pair(1003, 0));
    EXPECT_EQ(f.client->session.current_remote_folder, "/a");
    EXPECT_EQ(server.error(), "");
}

TEST(TransferClient, CompletionMayStartTheNextOperationAtOnce) {
    ClientFixture f(PROTO_FTP);
    f.then = [&f] {
        EXPECT_EQ(client_post_result(f.client, {ClientFixture::on_complete, 2, &f}, StepResult::FailedLogged), 0);
    };
    ASSERT_EQ(client_post_result(f.client, {ClientFixture::on_complete, 1, &f}, StepResult::Ok), 0);
    ASSERT_TRUE(f.wait(2));
    EXPECT_EQ(f.completions, (std::vector<std::pair<int, int>>{{1, 0}, {2, 3}}));
}

// The operation-stack test records what ran, in order.
std::vector<std::string> stack_trace;

void finish_with_posted(AsyncSocket* s) {
    return sock_finish_step(s, static_cast<ClientSession*>(s->settings)->posted_result);
}

int deliver(int, void* client, StepResult status) {
    client_deliver(static_cast<TransferClient*>(client), status);
    return 0;
}

// The stack test's machine: two sub-operations, one pushed by the other.
enum class StackEvent : int { OuterStart = 1, InnerStart = 2, OuterDone = 11, InnerDone = 12 };

void stack_machine(StackEvent event, TransferClient* client, StepResult status) {
    const std::string number = std::to_string(static_cast<int>(event));
    switch (event) {
        case StackEvent::OuterStart:
            stack_trace.push_back("start " + number);
            (void)client_push_operation(client, {stack_machine, StackEvent::InnerDone},
                                        {stack_machine, StackEvent::InnerStart});
            return;
        case StackEvent::InnerStart:
            stack_trace.push_back("start " + number);
            client->session.posted_result = StepResult::NotAFolder;
            (void)client_post_step(client, finish_with_posted, deliver, 0);
            return;
        case StackEvent::InnerDone:
            stack_trace.push_back("inner " + number + " " + std::to_string(status_of(status)));
            client_deliver(client, StepResult::FailedLogged);  // ends the outer sub-operation
            return;
        case StackEvent::OuterDone:
            stack_trace.push_back("outer " + number + " " + std::to_string(status_of(status)) + " depth " +
                                  std::to_string(client->depth));
            client_deliver(client, status);
            return;
    }
}

TEST(TransferClient, OperationStackRestoresTheSavedOperationsInOrder) {
    ClientFixture f(PROTO_FTP);
    TransferClient* c = f.client;
    stack_trace.clear();
    client_frame(c) = ClientFrame{ClientFixture::on_complete, 77, &f};
    ASSERT_EQ(client_push_operation(c, {stack_machine, StackEvent::OuterDone}, {stack_machine, StackEvent::OuterStart}),
              0);
    EXPECT_EQ(c->depth, 2);
    ASSERT_TRUE(f.wait());
    EXPECT_EQ(stack_trace, (std::vector<std::string>{"start 1", "start 2", "inner 12 2", "outer 11 3 depth 0"}));
    EXPECT_EQ(f.completions, (std::vector<std::pair<int, int>>{{77, 3}}));
    EXPECT_EQ(c->depth, 0);
    EXPECT_FALSE(client_busy(c));
}

TEST(TransferClient, ThirdNestedOperationFailsTheCurrentOneInsteadOfHanging) {
    ClientFixture f(PROTO_FTP);
    TransferClient* c = f.client;
    stack_trace.clear();
    c->depth = CLIENT_STACK_DEPTH;
    client_frame(c) = ClientFrame{ClientFixture::on_complete, 78, &f};
    EXPECT_EQ(client_push_operation(c, {stack_machine, StackEvent::OuterDone}, {stack_machine, StackEvent::OuterStart}),
              1);
    EXPECT_TRUE(stack_trace.empty());  // the sub-operation never started
    EXPECT_EQ(f.completions, (std::vector<std::pair<int, int>>{{78, 1}}));
    c->depth = 0;
}

// Two clients share the process's socket manager; the socket layer's own lines (here a time limit) go to the log
// of the client whose socket it is, never to the first client's.
TEST(TransferClient, SocketLinesReachTheirOwnClientsLog) {
    ClientFixture first(PROTO_FTP);
    ClientFixture second(PROTO_FTP, 1000);
    Script s;
    s.stall();  // no greeting
    ScriptedServer server(s);
    EXPECT_EQ(second.connect(server.port()), 1);
    const std::string line = "Network Error - No response from 127.0.0.1 within 1 seconds";
    EXPECT_TRUE(second.log.has(LOG_ERROR, line)) << second.log.all();
    EXPECT_FALSE(first.log.has(LOG_ERROR, line)) << first.log.all();
}

// The console's way: the sockets run inside the owner's waits on this thread, with no network thread. A server that
// never answers still meets the time limit, and an interrupt still ends the operation in hand.
TEST(TransferClient, NetworkServedInTheOwnersWaitStillKeepsTimeLimitsAndInterrupts) {
    {
        ClientFixture f(PROTO_FTP, 1000, true);
        Script s;
        s.stall();  // no greeting
        ScriptedServer server(s);
        EXPECT_EQ(f.connect(server.port()), 1);
        EXPECT_TRUE(f.log.has(LOG_ERROR, "Network Error - No response from 127.0.0.1 within 1 seconds")) << f.log.all();
        EXPECT_EQ(ClientFixture::network_threads(), 0);
    }
    ClientFixture f(PROTO_FTP, 600000, true);
    Script s;
    s.send("220 Ready\r\n").expect("USER bob").stall();
    ScriptedServer server(s);
    {
        std::lock_guard<std::mutex> guard(f.log.mutex);
        f.log.on_line = [&f](const std::string& line) {
            if (line == "USER bob") client_interrupt(f.client);  // on this thread, from inside the step that sent it
        };
    }
    EXPECT_EQ(f.connect(server.port()), 1);
    EXPECT_TRUE(f.log.has(LOG_ERROR, "Network Error - The operation was interrupted")) << f.log.all();
}

TEST(TransferClient, SftpWithoutAServerFailsCleanly) {
    ClientFixture f(PROTO_SFTP);
    ASSERT_NE(f.client, nullptr);
    EXPECT_EQ(f.client->data, nullptr);
    EXPECT_EQ(f.connect(22), 1);
    // Refused at once, as over FTP, without a connection.
    EXPECT_EQ(f.run([&] {
        return client_custom_command(f.client, {ClientFixture::on_complete, 1035, &f}, "NOOP");
    }),
              -100);
    EXPECT_TRUE(f.log.has(LOG_ERROR, "ERROR: Not connected to a server")) << f.log.all();
    EXPECT_EQ(f.run([&] {
        return client_post_result(f.client, {ClientFixture::on_complete, 1038, &f}, StepResult::Ok);
    }),
              0);
}

}  // namespace
