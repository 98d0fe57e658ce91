// The engine context: defaults, reset, and how the operations' ends store and hand on a status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "base/paths.h"
#include "engine/api/owner_wake.h"
#include "engine/client/transfer_client.h"
#include "engine/ops/engine_context.h"
#include "engine/ops/op_handlers.h"
#include "support/temp_dir.h"

using namespace engine;

namespace {

// Exercises an EngineContext with no server behind it. The fixture registers a callback that
// counts completions and keeps the latest status in ContextHost, so a test can compare what the
// host was told with what context.last_status holds. op_done reports on the spot, to the
// completion event if one is set and otherwise to the callback. op_complete and the handlers
// report through a queue, so those tests must wait on the OwnerWake before they look at the host.
struct ContextHost {
    int events = 0;
    int last_status = -99;
    int event_sets = 0;
};
void context_command_done(void* user, int status) {
    auto* h = static_cast<ContextHost*>(user);
    h->events++;
    h->last_status = status;
}

class EngineContextTest : public ::testing::Test {
protected:
    // No log sink and no mail wake are given. The context keeps using owner for transfer wakes, so
    // TearDown destroys the context while owner, a fixture member, still exists.
    void SetUp() override {
        eng_init(&context, nullptr, nullptr, OwnerWake::wake_transfer, &owner, nullptr, nullptr);
        context.command_done = context_command_done;
        context.command_done_user = &host;
    }
    void TearDown() override { eng_destroy(&context); }
    OwnerWake owner;
    EngineContext context;
    ContextHost host;
};

TEST_F(EngineContextTest, DefaultsAndReset) {
    EXPECT_TRUE(context.passive);
    EXPECT_FALSE(context.name_list);
    EXPECT_EQ(context.transfer_mode, TransferMode::Auto);
    EXPECT_EQ(context.last_status, -1);
    for (const auto* rules : {&context.download_rules, &context.upload_rules}) {
        EXPECT_EQ(rules->method, 1);
        EXPECT_EQ(rules->if_smaller, 2);
        EXPECT_EQ(rules->if_same, 2);
        EXPECT_EQ(rules->if_larger, 2);
    }
    ASSERT_NE(context.client, nullptr);
    EXPECT_EQ(eng_live_count(), 1);

    // The current folder is set apart from the start folder, so the check after the reset can tell
    // a restored value from an untouched one.
    context.start_local_folder = "/start/local";
    context.start_remote_folder = "/";
    context.current_local_folder = "/elsewhere";
    context.ssh_key_passphrase = "secret";
    context.proxy_host = "proxy";
    context.proxy_port = 8080;
    context.client_key_passphrase = "secret";
    context.rename_extension = ".old";
    context.passive = false;
    context.remote_folder_unknown = 1;
    eng_reset(&context);
    EXPECT_EQ(context.current_local_folder, "/start/local");
    EXPECT_EQ(context.current_remote_folder, "/");
    EXPECT_TRUE(context.ssh_key_passphrase.empty() && context.proxy_host.empty() &&
                context.client_key_passphrase.empty() && context.rename_extension.empty());
    EXPECT_EQ(context.proxy_port, 0u);
    EXPECT_FALSE(context.passive);  // survives a reset
    EXPECT_EQ(context.remote_folder_unknown, 1);
}

TEST_F(EngineContextTest, StatusIsStoredAndHandedOn) {
    // The return value is 0 even for a failed step; the failure travels only as status 1.
    EXPECT_EQ(op_done(1011, &context, StepResult::Failed), 0);
    EXPECT_EQ(context.last_status, 1);
    EXPECT_EQ(host.events, 1);
    EXPECT_EQ(host.last_status, 1);

    // With the completion event set the script is not called.
    context.completion_event = [this](int) { host.event_sets++; };
    op_done(1034, &context, StepResult::Ok);
    EXPECT_EQ(host.event_sets, 1);
    EXPECT_EQ(host.events, 1);
    EXPECT_EQ(context.last_status, 0);
}

TEST_F(EngineContextTest, ExecutorCompletionGoesThroughTheQueue) {
    // Status 4 arrives unchanged, whereas op_done derives 0 or 1 from a StepResult.
    ASSERT_EQ(op_complete(&context, 4), 0);
    EXPECT_TRUE(owner.wait_for([&] { return host.events != 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(host.events, 1);
    EXPECT_EQ(host.last_status, 4);
    EXPECT_EQ(context.last_status, 4);
}

// A local name that cannot be made absolute (here: the current folder is too long to take it) fails its
// command; nothing is written in the folder the process happens to run in.
TEST_F(EngineContextTest, ALocalNameThatCannotBeResolvedFailsTheCommand) {
    testsupport::TempDir dir;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // The folder is PATH_CAPACITY - 2 characters long, so adding "/saved.lst" makes PATH_CAPACITY
    // + 8, which cannot fit.
    context.current_local_folder = "/" + std::string(PATH_CAPACITY - 3, 'a');
    ItemList list;
    list_append_item(list)->name = "item";
    const std::function<int()> commands[] = {
        [&] { return op_save_list(context, list, "saved.lst"); },
        [&] { return op_copy_local(context, "/etc/hostname", "copied.txt"); },
        [&] { return op_download_plain(context, false, "remote.txt", "downloaded.txt"); },
    };
    for (const auto& command : commands) {
        int before = host.events;
        // Each handler accepts the command with 0 and reports the failure as a completion with
        // status 1. The event count is read before the start, so a completion that comes early is
        // still noticed.
        ASSERT_EQ(command(), 0);
        owner.wait_for([&] { return host.events != before; }, std::chrono::seconds(20));
        EXPECT_EQ(host.events, before + 1);
        EXPECT_EQ(host.last_status, 1);
    }
    for (const char* name : {"saved.lst", "copied.txt", "downloaded.txt"})
        EXPECT_FALSE(testsupport::file_exists(dir / name)) << name;
    // The working folder belongs to the whole process, so it is put back before the temporary
    // folder goes away.
    ASSERT_EQ(chdir(previous), 0);
    list_free_items(list);
}

}  // namespace
