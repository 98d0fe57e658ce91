// The socket layer over loopback: steps, connect and bind, time limits, many sockets, removal, the completion queue.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "engine/net/host_cache.h"
#include "peers/peer_process.h"
#include "tests/engine/net/socket_fixture.h"

using namespace sockettest;

namespace {

// Hangs off the socket's settings pointer, so the worker's step and the test thread share it
// without a lock. That holds because the test writes command before it posts a step and reads the
// results after the completion was delivered.
struct Session {
    std::string command;
    std::string reply;
    int first_flags = 0;
    // Collects the flags of each call over the whole life of the session and is not reset by a new
    // step, unlike first_flags, which each new step overwrites. dropped also stays set once it is
    // true.
    int seen_flags = 0;
    bool dropped = false;
};
Session* session(AsyncSocket* s) { return static_cast<Session*>(s->settings); }

// Sends the session's command (if any) and reads until the reply ends with a line end.
void line_step(AsyncSocket* s) {
    Session* x = session(s);
    int f = s->step_flags;
    x->seen_flags |= f;
    // This branch returns whatever other flags came along: an ABORT raised earlier is recorded in
    // first_flags but does not change what the step does.
    if (f & SOCK_FLAG_NEW_STEP) {
        x->first_flags = f;
        // Without this, text left over from the step before would be taken as the start of this
        // step's reply.
        engine::cbuf_clear(s->rx_buf);
        engine::cbuf_clear(s->tx_buf);
        if (!x->command.empty()) {
            engine::cbuf_append(s->tx_buf, x->command);
            sock_start_send(s);
        } else {
            sock_start_io(s);
        }
        return;
    }
    // Tested before IO_DONE, so a call that carries both flags fails the step even if text has
    // arrived.
    if (f & SOCK_FLAG_BROKEN) {
        x->dropped = true;
        engine_log(s->log_cb, s->log_user, LOG_ERROR, "Network Error - Connection to server was dropped");
        return sock_finish_step(s, StepResult::Failed);
    }
    if (f & SOCK_FLAG_IO_DONE) {
        // buffer_text only peeks, so a partial line stays in rx_buf and the next call sees the
        // whole text from its start.
        std::string text = buffer_text(s->rx_buf);
        if (!text.empty() && text.back() == '\n') {
            x->reply = text;
            return sock_finish_step(s, StepResult::Ok);
        }
        // Looked at after the line end, so a full reply that arrives together with the close still
        // counts. Text such as "220 cut off" has no line end and fails here.
        if (s->current.has(SOCK_EV_CLOSE)) {
            x->dropped = true;
            return sock_finish_step(s, StepResult::Failed);
        }
        sock_start_io(s);
    }
}

// Ends in its first call. The 7 is neither Ok (0) nor Failed (1), so a test can tell that the
// status itself was handed through to the completion.
void finish_at_once(AsyncSocket* s) { return sock_finish_step(s, step_result(7)); }
void never_finish(AsyncSocket*) { return; }

// Owns the manager and the sockets of one test. Sessions and servers are locals of the test body
// and are gone before TearDown removes the sockets, so a test must not end while a step that uses
// its session is still pending.
class SocketLayer : public ::testing::Test {
protected:
    void SetUp() override { sock_manager_init(&manager, capture_log, nullptr); }
    void TearDown() override {
        for (auto& [s, w] : sockets) sock_manager_remove_socket(w, &manager, s);
        sock_manager_shutdown(&manager);
    }
    AsyncSocket* add(Session* x = nullptr) {
        SocketWorker* w = nullptr;
        // The manager picks the worker and returns it in w; it is kept beside the socket because
        // removal asks for both.
        AsyncSocket* s =
            sock_manager_add_socket(&manager, &w, SOCK_MODE_PLAIN, 0, buffer_receive, buffer_fill, nullptr);
        EXPECT_NE(s, nullptr);
        s->settings = x;
        sockets.emplace_back(s, w);
        return s;
    }
    void remove(AsyncSocket* s) {
        for (auto it = sockets.begin(); it != sockets.end(); ++it)
            if (it->first == s) {
                sock_manager_remove_socket(it->second, &manager, s);
                // Erased so that TearDown does not remove the same socket a second time. The erase
                // invalidates the iterator, hence the return straight after it.
                sockets.erase(it);
                return;
            }
    }
    // Posts a step and waits for its completion; the status.
    int run(AsyncSocket* s, SockStepFn step) {
        Result r;
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and so cannot be
        // used in a function that returns int.
        EXPECT_EQ(sock_post_step(s, step, record_result, 1, Owner::wake, &owner, &r), 0);
        EXPECT_TRUE(owner.drain_until(
            &manager, [&] { return r.count == 1; }, std::chrono::seconds(30)));
        return r.last;
    }
    // Gives 0 once connected, 1 when the name cannot be resolved, 101 when the peer refuses, 102
    // when the connect times out and 103 for other errors reported by the connect event.
    int connect_to(AsyncSocket* s, const std::string& host, int port) {
        sock_set_host(s, host);
        s->port = port;
        return run(s, connect_step);
    }

    SocketManager manager;
    Owner owner;
    std::vector<std::pair<AsyncSocket*, SocketWorker*>> sockets;
};

TEST_F(SocketLayer, ConnectsAndExchangesLinesByName) {
    LoopbackServer server(line_server);
    Session x;
    AsyncSocket* s = add(&x);
    ASSERT_EQ(connect_to(s, "someone@localhost", server.port()), 0);
    EXPECT_EQ(s->address_text, "127.0.0.1");
    EXPECT_EQ(sock_peer_address_text(s), "127.0.0.1");
    EXPECT_NE(sock_local_port(s), 0);
    // The command is still empty, so this step only receives the greeting. If it were left out,
    // "220 ready" would end up in front of the answer to the first command.
    ASSERT_EQ(run(s, line_step), 0);
    EXPECT_EQ(x.reply, "220 ready\r\n");
    // The long command is 100002 bytes with its line end and the reply 100006 with "200 " in
    // front; each byte has to come back in order.
    for (std::string cmd : {std::string("NOOP\r\n"), std::string(100000, 'x') + "\r\n"}) {
        x.command = cmd;
        ASSERT_EQ(run(s, line_step), 0);
        EXPECT_EQ(x.reply, "200 " + cmd);
    }
}

TEST_F(SocketLayer, StepProtocol) {
    Session x;
    AsyncSocket* s = add(&x);
    Result r;
    // The worker may finish this step at any moment, but its completion waits in the queue until
    // this thread drains it, so the refusal below does not depend on timing.
    ASSERT_EQ(sock_post_step(s, finish_at_once, record_result, 1, Owner::wake, &owner, &r), 0);
    // Refused until the completion has been delivered.
    EXPECT_EQ(sock_post_step(s, finish_at_once, record_result, 1, Owner::wake, &owner, &r), 1);
    ASSERT_TRUE(owner.drain_until(&manager, [&] { return r.count == 1; }));
    EXPECT_EQ(r.last, 7);

    // A completion may post the next step at once.
    struct Chain {
        AsyncSocket* s;
        Owner* owner;
        int done = 0;
        int reposted = -1;
    } chain{s, &owner};
    // Captures nothing, so that it converts to a plain function pointer; the Chain reaches it as
    // the owner word. The step it posts has no completion, so done stays at 1.
    auto chained = [](int value, void* o, StepResult) {
        auto* c = static_cast<Chain*>(o);
        c->done++;
        if (value == 1) c->reposted = sock_post_step(c->s, finish_at_once, nullptr, 2, Owner::wake, c->owner, c);
        return 0;
    };
    ASSERT_EQ(sock_post_step(s, finish_at_once, chained, 1, Owner::wake, &owner, &chain), 0);
    ASSERT_TRUE(owner.drain_until(&manager, [&] { return chain.done == 1; }));
    EXPECT_EQ(chain.reposted, 0);

    // Flags raised while no step runs reach the next step together with NEW_STEP.
    Session y;
    AsyncSocket* t = add(&y);
    sock_raise_flags(t, SOCK_FLAG_ABORT);
    // Gives the worker time to come round while no step is posted; the flag must survive that and
    // still be there for the first call.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    y.command.clear();
    sock_close(t);  // nothing to receive: the step sees BROKEN at once
    EXPECT_EQ(run(t, line_step), 1);
    EXPECT_EQ(y.first_flags & (SOCK_FLAG_NEW_STEP | SOCK_FLAG_ABORT), SOCK_FLAG_NEW_STEP | SOCK_FLAG_ABORT);
}

// The worker dispatches all the time (another thread keeps raising a flag) while the owner posts one step after
// another: each step's first call must carry NEW_STEP, never only the flags and events that were waiting.
TEST_F(SocketLayer, EveryStepStartsWithNewStepWhileTheWorkerIsBusy) {
    // Atomic because the worker counts while the test thread reads without_new_step in its loop
    // condition.
    struct Count {
        std::atomic<int> calls{0};
        std::atomic<int> without_new_step{0};
    } count;
    AsyncSocket* s = add();
    s->settings = &count;
    auto first_call = [](AsyncSocket* sock) {
        auto* c = static_cast<Count*>(sock->settings);
        c->calls++;
        if (!(sock->step_flags & SOCK_FLAG_NEW_STEP)) c->without_new_step++;
        return sock_finish_step(sock, StepResult::Ok);
    };
    std::atomic<bool> stop{false};
    std::thread raiser([&] {
        while (!stop) sock_raise_flags(s, SOCK_FLAG_ABORT);
    });
    constexpr int STEPS = 5000;
    Result r;
    for (int i = 0; i < STEPS && count.without_new_step == 0; ++i) {
        // The count runs on over all steps, so each round waits for exactly one more than it
        // started with.
        int before = r.count;
        ASSERT_EQ(sock_post_step(s, first_call, record_result, 1, Owner::wake, &owner, &r), 0);
        ASSERT_TRUE(owner.drain_until(&manager, [&] { return r.count == before + 1; }));
    }
    stop = true;
    raiser.join();
    EXPECT_EQ(count.without_new_step.load(), 0) << "of " << count.calls.load() << " steps";
}

TEST_F(SocketLayer, SendWithNothingToSendIsDoneAtOnce) {
    // Waits for a line that never comes, which keeps the connection open so that no close event
    // mixes with the flags under test.
    LoopbackServer server([](int fd, const std::atomic<bool>& stop) {
        std::string line;
        read_line(fd, &line, stop);
    });
    AsyncSocket* s = add();
    ASSERT_EQ(connect_to(s, "127.0.0.1", server.port()), 0);
    // Static so that the lambda can set it without a capture and still convert to a step function.
    // It outlives the test, hence the reset on the next line.
    static std::atomic<int> flags_seen;
    flags_seen = 0;
    auto empty_send = [](AsyncSocket* sock) {
        if (sock->step_flags & SOCK_FLAG_NEW_STEP) {
            sock_start_send(sock);
            return;
        }
        flags_seen = sock->step_flags;
        return sock_finish_step(sock, StepResult::Ok);
    };
    EXPECT_EQ(run(s, empty_send), 0);
    // Compared as a whole, not masked: the second call must carry IO_DONE and no other flag.
    EXPECT_EQ(flags_seen.load(), SOCK_FLAG_IO_DONE);
}

TEST_F(SocketLayer, ConnectAndBindResults) {
    AsyncSocket* s = add();
    int closed_port = peers::free_port();
    EXPECT_EQ(connect_to(s, "127.0.0.1", closed_port), 101);

    AsyncSocket* a = add();
    AsyncSocket* b = add();
    a->address_text = "127.0.0.1";
    // Port 0 lets the system choose a free port. The second socket then asks for that same port
    // and gets 104, the result for an address already in use.
    a->port = 0;
    ASSERT_EQ(sock_bind(a), 0);
    b->address_text = "127.0.0.1";
    b->port = sock_local_port(a);
    EXPECT_EQ(sock_bind(b), 104);
    sock_create(b);
    b->address_text = "192.0.2.1";  // not an address of this machine; binding sends nothing
    b->port = 0;
    EXPECT_EQ(sock_bind(b), 105);
    sock_create(b);
    // With no address text the socket binds to all interfaces, which reads back as 0.0.0.0.
    b->address_text.clear();
    EXPECT_EQ(sock_bind(b), 0);
    EXPECT_EQ(sock_local_address_text(b), "0.0.0.0");
}

int unknown_resolver(const std::string&, std::string*) { return 1; }

TEST_F(SocketLayer, UnknownHostFailsTheConnect) {
    // sock_resolve fails, so connect_step ends with Failed (1) before it creates a socket.
    host_set_resolver(unknown_resolver);  // nothing leaves the machine
    AsyncSocket* s = add();
    EXPECT_EQ(connect_to(s, "user@nonexistent.invalid", 21), 1);
    // The resolver is shared by the whole process; null brings back the normal one, which later
    // tests need to look up names.
    host_set_resolver(nullptr);
}

TEST_F(SocketLayer, PeerThatNeverEndsALineHitsTheTimeLimit) {
    LoopbackServer server([](int fd, const std::atomic<bool>& stop) {
        send_all(fd, "220 partial");
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    Session x;
    AsyncSocket* s = add(&x);
    ASSERT_EQ(connect_to(s, "127.0.0.1", server.port()), 0);
    // Set only after the connect, so it governs just the wait for the line end. The log gives
    // whole seconds: 1500 ms appears as "1 seconds".
    s->wait_limit_ms = 1500;
    EXPECT_EQ(run(s, line_step), 1);
    EXPECT_TRUE(x.dropped);
    EXPECT_TRUE(x.seen_flags & SOCK_FLAG_TIMEOUT);
    // The leading 103 is the log category that capture_log puts in front of the text. The captured
    // lines are never cleared, so this counts over all tests run so far in the process.
    EXPECT_EQ(1, count_logged("103 Network Error - No response from 127.0.0.1 within 1 seconds"));
}

// A step that holds its worker thread longer than the wait limit (a question to the user, a slow name look-up)
// times out neither itself nor a socket of the same worker whose reply arrived in the meantime.
void slow_line_step(AsyncSocket* s) {
    // Only the first call sleeps. Its 4500 ms are well beyond the 2000 ms wait limit that the test
    // sets on both sockets.
    if (s->step_flags & SOCK_FLAG_NEW_STEP) std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    return line_step(s);
}

TEST_F(SocketLayer, AStepThatHoldsItsWorkerTimesNothingOut) {
    std::atomic<bool> b_asked{false};
    LoopbackServer server([&b_asked](int fd, const std::atomic<bool>& stop) {
        send_all(fd, "220 ready\r\n");
        std::string line;
        while (read_line(fd, &line, stop)) {
            if (line == "B\r\n") {
                b_asked = true;
                // B's answer leaves after about 1 second, inside its limit of 2, but the shared
                // worker is asleep by then and can only read it after about 4.5 seconds. Each
                // connection has its own server thread, so A is not held up here.
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            }
            send_all(fd, "200 " + line);
        }
    });
    Session a, unused, b;
    AsyncSocket* sa = add(&a);
    add(&unused);  // the second socket starts a second worker; the third shares the first one's
    AsyncSocket* sb = add(&b);
    // The test proves nothing unless both sockets share a worker, so it stops here if they do not.
    ASSERT_EQ(sa->worker, sb->worker);
    for (AsyncSocket* s : {sa, sb}) {
        ASSERT_EQ(connect_to(s, "127.0.0.1", server.port()), 0);
        ASSERT_EQ(run(s, line_step), 0);
        s->wait_limit_ms = 2000;
    }
    a.command = "A\r\n";
    b.command = "B\r\n";
    // Taken as a difference because the captured log still holds the lines of earlier tests, among
    // them a real time-out.
    int timeouts_before = count_logged("No response from");
    Result r;
    // B goes first, and the wait for b_asked makes sure its command has left before A's step
    // blocks the worker. The other way round, B's command could sit unsent during the sleep.
    ASSERT_EQ(sock_post_step(sb, line_step, record_result, 0, Owner::wake, &owner, &r), 0);
    while (!b_asked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(sock_post_step(sa, slow_line_step, record_result, 0, Owner::wake, &owner, &r), 0);
    ASSERT_TRUE(owner.drain_until(
        &manager, [&] { return r.count == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(r.all, (std::vector<int>{0, 0}));
    EXPECT_EQ(a.reply, "200 A\r\n");
    EXPECT_EQ(b.reply, "200 B\r\n");
    EXPECT_EQ(timeouts_before, count_logged("No response from"));
}

TEST_F(SocketLayer, PeerThatClosesMidReplyIsDropped) {
    // The handler returns right after sending, and the server then closes the connection. Whether
    // the step sees BROKEN or the close event, it sets dropped and fails.
    LoopbackServer server([](int fd, const std::atomic<bool>&) { send_all(fd, "220 cut off"); });
    Session x;
    AsyncSocket* s = add(&x);
    ASSERT_EQ(connect_to(s, "127.0.0.1", server.port()), 0);
    EXPECT_EQ(run(s, line_step), 1);
    EXPECT_TRUE(x.dropped);
}

TEST_F(SocketLayer, WorkerChoiceAndRelease) {
    // Sockets per worker after each add: the second socket starts a second worker, the third and
    // fourth bring both to two, and the fifth starts a third worker.
    std::vector<std::vector<int>> expected = {{1}, {1, 1}, {2, 1}, {2, 2}, {2, 2, 1}};
    std::vector<AsyncSocket*> added;
    for (auto& loads : expected) {
        added.push_back(add());
        EXPECT_EQ(sock_manager_worker_loads(&manager), loads);
    }
    remove(added[4]);  // the last socket of worker 3: the worker goes
    EXPECT_EQ(sock_manager_worker_loads(&manager), (std::vector<int>{2, 2}));
    added.pop_back();
    add();  // and a new one starts again
    EXPECT_EQ(sock_manager_worker_loads(&manager), (std::vector<int>{2, 2, 1}));
}

TEST_F(SocketLayer, HundredsOfSocketsOverWorkers) {
    LoopbackServer server(line_server);
    const int count = 300;
    std::vector<std::unique_ptr<Session>> sessions;
    std::vector<AsyncSocket*> socks;
    for (int i = 0; i < count; ++i) {
        // Held by pointer so that a Session keeps its address when the vector grows; the socket's
        // settings point straight at it.
        sessions.push_back(std::make_unique<Session>());
        socks.push_back(add(sessions.back().get()));
    }
    for (int load : sock_manager_worker_loads(&manager)) EXPECT_LE(load, SOCK_WORKER_MAX_SOCKETS);
    Result r;
    // All 300 connects are posted before the first drain, so they run side by side on the workers
    // and share one Result.
    for (auto* s : socks) {
        sock_set_host(s, "127.0.0.1");
        s->port = server.port();
        ASSERT_EQ(sock_post_step(s, connect_step, record_result, 0, Owner::wake, &owner, &r), 0);
    }
    ASSERT_TRUE(owner.drain_until(
        &manager, [&] { return r.count == count; }, std::chrono::seconds(60)));
    for (int st : r.all) EXPECT_EQ(st, 0);
    // Greeting, then one line each.
    for (int round = 0; round < 2; ++round) {
        // Back to zero, since the wait below ends when the count reaches 300 again.
        r = Result();
        for (int i = 0; i < count; ++i) {
            sessions[i]->command = round == 0 ? "" : "line " + std::to_string(i) + "\r\n";
            ASSERT_EQ(sock_post_step(socks[i], line_step, record_result, 0, Owner::wake, &owner, &r), 0);
        }
        ASSERT_TRUE(owner.drain_until(
            &manager, [&] { return r.count == count; }, std::chrono::seconds(60)));
        // Each reply carries the number of its socket, so text delivered to the wrong socket would
        // show.
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(sessions[i]->reply, round == 0 ? "220 ready\r\n" : "200 line " + std::to_string(i) + "\r\n");
    }
}

TEST_F(SocketLayer, RemovalWhileStepsArePending) {
    LoopbackServer server([](int, const std::atomic<bool>& stop) {
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    std::vector<std::unique_ptr<Session>> sessions;
    std::vector<AsyncSocket*> socks;
    for (int i = 0; i < 40; ++i) {
        sessions.push_back(std::make_unique<Session>());
        AsyncSocket* s = add(sessions.back().get());
        ASSERT_EQ(connect_to(s, "127.0.0.1", server.port()), 0);
        socks.push_back(s);
    }
    // Half of them finish at once but are not delivered: removal takes them out of the queue as well.
    Result r;
    for (int i = 0; i < 40; ++i) {
        sessions[i]->command = i % 2 ? "waits for a reply\r\n" : "";
        // Sockets 0 to 19 finish at once and 20 to 39 stay pending, as the server never answers.
        // There is no wake function, so the finished ones just sit in the queue.
        ASSERT_EQ(sock_post_step(socks[i], i < 20 ? finish_at_once : line_step, record_result, 0, nullptr, nullptr, &r),
                  0);
    }
    // The lock is released on each pass, so the workers can get in to queue the remaining
    // completions.
    for (;;) {
        std::lock_guard<std::mutex> guard(manager.queue_lock);
        if (manager.queue.size() == 20) break;
    }
    // Done here and not left to TearDown, because the pending steps still use the sessions, which
    // end with this test body.
    for (auto* s : socks) remove(s);
    EXPECT_TRUE(sock_manager_worker_loads(&manager).empty());
    // Nothing may be left to deliver: a completion of a removed socket would raise the count above
    // 0.
    sock_manager_run_completions(&manager);
    EXPECT_EQ(r.count, 0);
}

// Queues `n` finished steps; the completion of the first queues one more socket. A batch below the limit leaves
// that one for the next drain; a backlog of the limit or more is drained to the end.
void check_batch(SocketLayer* t, SocketManager* m, Owner* owner, std::vector<AsyncSocket*>& socks, size_t n,
                 int expected_first_drain) {
    // Static so that the completion below can use them without a capture. They keep their values
    // between calls, so each call sets them anew.
    static Result r;
    r = Result();
    static AsyncSocket* extra;
    static SocketManager* mgr;
    extra = socks[n];
    mgr = m;
    // This step never ends by itself; its completion is queued by hand from the first one, in the
    // middle of the drain. That takes socks[n], so the caller must supply at least n + 1 sockets.
    ASSERT_EQ(sock_post_step(extra, never_finish, record_result, 0, nullptr, nullptr, &r), 0);
    auto first = [](int, void*, StepResult) {
        r.count++;
        sock_manager_queue_completion(mgr, extra);
        return 0;
    };
    // Posted alone and awaited before the others, so that it stands at the front of the queue and
    // adds the extra entry while the rest are still to come.
    ASSERT_EQ(sock_post_step(socks[0], finish_at_once, first, 0, nullptr, nullptr, &r), 0);
    auto queued = [m] {
        std::lock_guard<std::mutex> guard(m->queue_lock);
        return m->queue.size();
    };
    while (queued() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (size_t i = 1; i < n; ++i)
        ASSERT_EQ(sock_post_step(socks[i], finish_at_once, record_result, 0, nullptr, nullptr, &r), 0);
    while (queued() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // With 255 queued this delivers 255 and leaves the extra one for the second drain, 256 in all.
    // With 256 queued it delivers 257 at once and the second drain adds nothing.
    sock_manager_run_completions(m);
    EXPECT_EQ(r.count, expected_first_drain) << n << " queued";
    sock_manager_run_completions(m);
    EXPECT_EQ(r.count, static_cast<int>(n) + 1);
}

TEST_F(SocketLayer, CompletionBatches) {
    std::vector<AsyncSocket*> socks;
    for (int i = 0; i < 258; ++i) socks.push_back(add());
    // The second call uses the same sockets again, which works only because the first has
    // delivered all its completions: a socket refuses a new step until then.
    check_batch(this, &manager, &owner, socks, 255, 255);
    check_batch(this, &manager, &owner, socks, 256, 257);
}

}  // namespace
