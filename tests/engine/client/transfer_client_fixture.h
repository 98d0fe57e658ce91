// A transfer client driven the way a host drives it: operations are started on the test thread, which also
// drains the transfer socket manager's completions when the client's owner wake fires.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/time_text.h"
#include "engine/api/owner_wake.h"
#include "engine/client/transfer_client.h"
#include "engine/net/socket_manager.h"
#include "peers/scripted_server.h"
#include "support/program_data_folder.h"
#include "support/temp_dir.h"

namespace clienttest {

using namespace engine;

// The record of a call, for ClientFixture::step, and the answer a request's step left in it.
template <class Call>
std::shared_ptr<ClientCall> make_call(Call call) {
    return std::make_shared<ClientCall>(std::move(call));
}
inline const std::string& answer_of(const std::shared_ptr<ClientCall>& call) {
    return std::get<RequestCall>(*call).answer;
}
// Sets the time of `path` to `time` ("YYYYMMDDhhmmss", UTC).
inline SetTimeCall set_time_call(const std::string& path, const std::string& time) {
    FileTime t = 0;
    EXPECT_EQ(ftp_mdtm_to_filetime(time, t), 0) << time;
    return SetTimeCall{path, t};
}

// Every log line of the client, with its category.
struct LogSink {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> lines;

    // Called with every line as the client logs it, on the thread that logs it: a test's hook into a run. Set and
    // cleared under the mutex.
    std::function<void(const std::string&)> on_line;

    static void callback(const char* text, int category, int, void* user) {
        auto* self = static_cast<LogSink*>(user);
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->lines.emplace_back(category, text);
            hook = self->on_line;
        }
        if (hook) hook(text);
    }
    std::string all() {
        std::lock_guard<std::mutex> lock(mutex);
        std::string out;
        for (const auto& [category, text] : lines) out += std::to_string(category) + " " + text + "\n";
        return out;
    }
    bool has(int category, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& line : lines)
            if (line.first == category && line.second == text) return true;
        return false;
    }
    // The commands the client logged as sent, in order.
    std::vector<std::string> sent() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (const auto& line : lines)
            if (line.first == LOG_SENT) out.push_back(line.second);
        return out;
    }
};

// The server's side of a plain FTP login as bob with the password "secret", ending in the folder query.
inline peers::Script ftp_login_script(const std::string& folder = "/home/bob") {
    peers::Script s;
    s.send("220 Ready\r\n")
        .expect("USER bob")
        .send("331 Password\r\n")
        .expect("PASS secret")
        .send("230 In\r\n")
        .expect("PWD")
        .send("257 \"" + folder + "\"\r\n");
    return s;
}

class ClientFixture {
public:
    // `limit_ms` bounds every wait of a step for the server. `network_in_wait`: the sockets run inside the fixture's
    // waits on the test thread, with no network threads, as in the console runner (OwnerWake::run_network_in_wait);
    // the client must then be the only one alive.
    explicit ClientFixture(Protocol protocol, uint32_t limit_ms = 10000, bool network_in_wait = false) {
        setenv("TARVO_DATA_DIR", data_.path().c_str(), 1);  // known_certs of this test only
        sock_set_owner_run(network_in_wait);
        client = client_create(LogSink::callback, &log, OwnerWake::wake_transfer, &owner_, protocol, limit_ms);
        EXPECT_EQ(client_socket_manager()->owner_run, network_in_wait) << "another client is still alive";
    }
    ~ClientFixture() {
        client_destroy(client);
        sock_set_owner_run(false);
        testsupport::restore_program_data_folder();
    }
    // The number of network worker threads the transfer manager runs now.
    static int network_threads() {
        SocketManager* m = client_socket_manager();
        std::lock_guard<std::mutex> guard(m->worker_list_lock);
        int n = 0;
        for (const auto& w : m->workers) n += w->thread.joinable();
        return n;
    }
    ClientFixture(const ClientFixture&) = delete;
    ClientFixture& operator=(const ClientFixture&) = delete;

    static int on_complete(int op, void* owner, StepResult status) {
        auto* self = static_cast<ClientFixture*>(owner);
        self->completions.emplace_back(op, status_of(status));
        if (self->then) {
            auto next = std::move(self->then);
            self->then = nullptr;
            next();
        }
        return 0;
    }

    // Drains completions until `count` of them have arrived in all. The limit is only a guard against a hang.
    bool wait(size_t count = 1, std::chrono::seconds limit = std::chrono::seconds(90)) {
        return owner_.wait_for([&] { return completions.size() >= count; }, limit);
    }

    // Starts one operation and returns its status; -100 when the starter refused, -200 when none came.
    int run(const std::function<int()>& starter) {
        size_t before = completions.size();
        if (starter() != 0) return -100;
        if (!wait(before + 1)) return -200;
        return completions.back().second;
    }

    int connect(int port, const std::string& user = "bob", const std::string& password = "secret",
                InteractionCallback interaction = nullptr) {
        return run([&] {
            return client_connect(
                client, {on_complete, 1001, this},
                {.host = "127.0.0.1", .port = port, .user = user, .password = password, .interaction = interaction});
        });
    }

    // Runs one command step as an operation of its own (the way the multi-file engines post them), with the
    // record of its call (none: the step is handed no arguments). The caller keeps the record to read the answer.
    int step(SockStepFn fn, std::shared_ptr<ClientCall> call = nullptr) {
        return run([&] {
            if (client_busy(client)) return 1;
            client_frame(client) = ClientFrame{on_complete, 1, this};
            return client_post_call(
                client, fn, std::move(call),
                [](int, void* c, StepResult r) {
                    client_deliver(static_cast<TransferClient*>(c), r);
                    return 0;
                },
                0);
        });
    }

    // The data folder of this client (known_certs lives there).
    const std::string& data_dir() const { return data_.path(); }

    LogSink log;
    TransferClient* client = nullptr;
    std::string answer;                            // where a size or time query of a test leaves its answer
    std::vector<std::pair<int, int>> completions;  // (op, status) in the order they arrived
    std::function<void()> then;                    // run from the next completion (owner thread)

private:
    testsupport::TempDir data_;
    OwnerWake owner_;
};

}  // namespace clienttest
