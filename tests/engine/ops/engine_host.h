// An engine context driven the way a script run drives it: handlers are started on the test thread, which
// also drains the completions of the transfer client's and the mail client's socket managers.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "engine/api/owner_wake.h"
#include "engine/ops/engine_context.h"
#include "support/program_data_folder.h"
#include "support/temp_dir.h"
#include "tests/engine/client/transfer_client_fixture.h"

namespace enginetest {

class EngineHost {
public:
    // The data folder (known certificates) and the start local folder (`files`) are folders of the host's own.
    EngineHost() {
        setenv("TARVO_DATA_DIR", data.path().c_str(), 1);
        engine::eng_init(&ctx, clienttest::LogSink::callback, &log, engine::OwnerWake::wake_transfer, &owner,
                         engine::OwnerWake::wake_mail, &owner);
        ctx.command_done = [](void* user, int status) { static_cast<EngineHost*>(user)->statuses.push_back(status); };
        ctx.command_done_user = this;
        ctx.start_local_folder = ctx.current_local_folder = files.path();
    }
    ~EngineHost() {
        engine::eng_destroy(&ctx);
        testsupport::restore_program_data_folder();
    }
    EngineHost(const EngineHost&) = delete;
    EngineHost& operator=(const EngineHost&) = delete;

    // Runs one handler and returns the status of its completion; -100 when it refused, -200 when none came.
    template <typename Start>
    int run(Start start, std::chrono::seconds limit = std::chrono::seconds(120)) {
        size_t before = statuses.size();
        if (start() != 0) return -100;
        owner.wait_for([&] { return statuses.size() != before; }, limit);
        return statuses.size() > before ? statuses.back() : -200;
    }

    // The log lines so far, without their categories.
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(log.mutex);
        std::vector<std::string> out;
        for (const auto& line : log.lines) out.push_back(line.second);
        return out;
    }

    testsupport::TempDir data, files;
    clienttest::LogSink log;
    engine::OwnerWake owner;
    engine::EngineContext ctx;
    std::vector<int> statuses;
};

}  // namespace enginetest
