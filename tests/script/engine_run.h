// A script run on a real engine context: commands start their engine handlers, completions come back
// through the transfer and mail socket managers, which this fixture drains on the test thread the way
// the console runner does.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "engine/api/owner_wake.h"
#include "engine/client/transfer_client.h"
#include "engine/ops/engine_context.h"
#include "script/engine_link.h"
#include "script/executor.h"
#include "support/temp_dir.h"

namespace scripttest {

class EngineRun {
public:
    // The start local folder is `local`; the data folder (known certificates, registry file) is a
    // folder of the run's own.
    explicit EngineRun(const std::string& local) {
        setenv("TARVO_DATA_DIR", data.path().c_str(), 1);
        engine::eng_init(&ctx, engine_line, this, engine::OwnerWake::wake_transfer, &owner,
                         engine::OwnerWake::wake_mail, &owner);
        ctx.start_local_folder = local;
        ctx.start_remote_folder = "/";
        script::rt_init(rt, [this](const std::string& line, int, bool) { add(line); });
        script::rt_attach_engine(rt, ctx);
        rt.on_stop = [this] { stopped = true; };
    }
    ~EngineRun() {
        script::rt_destroy(rt);
        engine::eng_destroy(&ctx);
    }
    EngineRun(const EngineRun&) = delete;
    EngineRun& operator=(const EngineRun&) = delete;

    // Parses and runs the script to its end; false when it did not parse or did not end in time.
    bool run(const std::string& script, std::chrono::seconds limit = std::chrono::seconds(120)) {
        parse = std::make_unique<script::ScriptParse>();
        if (script::script_parse_text(script, *parse) != 0) {
            for (const auto& e : parse->errors) ADD_FAILURE() << e.message;
            return false;
        }
        stopped = false;
        script::rt_start(rt, parse->program);
        return owner.wait_for([this] { return stopped; }, limit);
    }

    std::string var(const std::string& name) {
        return script::rt_string_var(rt, script::parse_symbol_intern(parse->symbols, name)).value;
    }
    engine::ItemList& list(const std::string& name) {
        return script::rt_user_list(rt, script::parse_symbol_intern(parse->symbols, name)).items;
    }
    int result(int keyword) { return script::rt_result(rt, keyword); }

    bool logged(const std::string& line) {
        std::lock_guard<std::mutex> lock(log_mutex_);
        for (const auto& l : lines)
            if (l == line) return true;
        return false;
    }
    bool logged_prefix(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(log_mutex_);
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::string all() {
        std::lock_guard<std::mutex> lock(log_mutex_);
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    }

    testsupport::TempDir data;
    engine::OwnerWake owner;
    engine::EngineContext ctx;
    script::ScriptRuntime rt;
    std::unique_ptr<script::ScriptParse> parse;
    std::vector<std::string> lines;
    bool stopped = false;

private:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(log_mutex_);
        lines.push_back(line);
    }
    static void engine_line(const char* text, int, int, void* user) { static_cast<EngineRun*>(user)->add(text); }
    std::mutex log_mutex_;
};

}  // namespace scripttest
