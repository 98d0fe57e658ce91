// An SFTP session that a script leaves idle while it works locally between two listings (a program it runs, an
// archive it makes) answers its server meanwhile, where the network runs in the owner's waits as the console runner
// runs it: sshd, which asks every second whether its client is alive and ends the connection after three unanswered
// questions (ClientAliveInterval 1, ClientAliveCountMax 3), keeps the session through local work that lasts longer
// than that, and the second listing succeeds.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/net/socket_manager.h"
#include "engine/ops/op_archive_handlers.h"
#include "engine/ops/op_handlers.h"
#include "engine/ops/op_program_handlers.h"
#include "peers/ssh_servers.h"
#include "peers/test_user.h"
#include "support/temp_dir.h"
#include "tests/engine/ops/engine_host.h"

namespace {

using namespace engine;

// A file that deflate works on slowly: letters of a four-letter alphabet at random, which give it short matches
// everywhere. 48 MiB of them take zlib well over ten seconds, longer than sshd waits for three answers.
void write_slow_to_deflate(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 48; ++i) {
        for (size_t at = 0; at < block.size(); at += 32) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            for (size_t k = 0; k < 32; ++k) block[at + k] = "acgt"[(state >> (2 * k)) & 3];
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

struct LocalStep {
    const char* label;
    std::function<void(const std::string& folder)> prepare;  // the local files of the step
    std::function<int(enginetest::EngineHost& host)> run;
};

class SftpLocalWork : public testing::TestWithParam<LocalStep> {
protected:
    void TearDown() override { sock_set_owner_run(false); }
};

TEST_P(SftpLocalWork, ASessionIdleDuringLocalWorkAnswersItsServersKeepAlives) {
    const peers::TestUser& user = peers::test_user();
    ASSERT_TRUE(user.ok()) << user.error;
    peers::SshdOptions alive_check;
    alive_check.settings = {"ClientAliveInterval=1", "ClientAliveCountMax=3"};
    const std::unique_ptr<peers::SshServer> server = peers::start_sshd(alive_check);
    ASSERT_TRUE(server->ok()) << server->error();
    sock_set_owner_run(true);
    enginetest::EngineHost host;
    ASSERT_EQ(host.run([&] {
        return op_connect(host.ctx, PROTO_SFTP, server->host(), server->port(), user.name, user.password, "");
    }),
              0)
        << host.log.all();
    GetParam().prepare(host.files.path());
    ItemList first, second;
    ASSERT_EQ(host.run([&] { return op_get_remote_list(host.ctx, &first, 1); }), 0) << host.log.all();
    ASSERT_EQ(host.run([&] { return GetParam().run(host); }), 0) << host.log.all();
    EXPECT_EQ(host.run([&] { return op_get_remote_list(host.ctx, &second, 1); }), 0) << host.log.all() << server->log();
    EXPECT_EQ(host.log.all().find("dropped"), std::string::npos) << host.log.all();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SftpLocalWork,
    testing::Values(LocalStep{"program", [](const std::string&) {},
                              [](enginetest::EngineHost& host) {
                                  // Longer than sshd bears a silent client: some seven seconds here.
                                  return op_run_program(host.ctx, "/usr/bin/sleep", "9", "", "", 0, -1);
                              }},
                    LocalStep{"compress",
                              [](const std::string& folder) { write_slow_to_deflate(folder + "/genome.txt"); },
                              [](enginetest::EngineHost& host) {
                                  std::string archive;
                                  return op_compress(host.ctx, "genome.txt", &archive);
                              }}),
    [](const testing::TestParamInfo<LocalStep>& param) { return std::string(param.param.label); });

}  // namespace
