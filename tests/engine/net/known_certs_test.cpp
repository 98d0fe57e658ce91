// The known_certs store on its own: what it answers, what it keeps, and several processes recording at once.
#include "engine/net/known_certs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace {

using namespace engine;

class KnownCerts : public ::testing::Test {
protected:
    void SetUp() override { setenv("TARVO_DATA_DIR", data.path().c_str(), 1); }
    std::string file() { return testsupport::read_file(data / "known_certs"); }
    testsupport::TempDir data;
};

TEST_F(KnownCerts, FingerprintsAndAuthorityVerifiedServers) {
    testsupport::write_file(data / "known_certs", "# kept\nold:21 AA\n");
    std::string message;
    EXPECT_EQ(known_certs_check("a:21", "AA:BB", &message), KNOWN_CERT_NEW);
    EXPECT_EQ(known_certs_check("a:21", "AA:BB", &message), KNOWN_CERT_MATCH);
    EXPECT_EQ(known_certs_check("a:21", "CC:DD", &message), KNOWN_CERT_CHANGED);
    EXPECT_EQ(message, "AA:BB");
    // A verified certificate replaces the fingerprint; from then on only such a certificate will do.
    EXPECT_EQ(known_certs_record_verified("a:21", &message), 0);
    EXPECT_EQ(known_certs_record_verified("a:21", &message), 0);
    EXPECT_EQ(known_certs_check("a:21", "AA:BB", &message), KNOWN_CERT_NEEDS_CA);
    EXPECT_EQ(known_certs_record_verified("b:990", &message), 0);
    EXPECT_EQ(known_certs_check("b:990", "EE:FF", &message), KNOWN_CERT_NEEDS_CA);
    EXPECT_EQ(file(), "# kept\nold:21 AA\na:21 ca-verified\nb:990 ca-verified\n");
    // Only looking: a line the user wrote is found, a new peer is not recorded and the file's path is given.
    EXPECT_EQ(known_certs_check("old:21", "AA", &message, false), KNOWN_CERT_MATCH);
    EXPECT_EQ(known_certs_check("c:21", "AA", &message, false), KNOWN_CERT_NOT_RECORDED);
    EXPECT_EQ(message, data / "known_certs");
    EXPECT_EQ(file(), "# kept\nold:21 AA\na:21 ca-verified\nb:990 ca-verified\n");
}

// Each of eight processes records 25 servers of its own at the same time: none of the 200 may be lost.
TEST_F(KnownCerts, ProcessesRecordingAtOnceLoseNothing) {
    constexpr int PROCESSES = 8;
    constexpr int EACH = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < PROCESSES; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < EACH; ++i) {
                std::string message;
                const std::string peer = "host" + std::to_string(p) + "-" + std::to_string(i) + ":21";
                failures += known_certs_check(peer, "F" + std::to_string(i), &message) != KNOWN_CERT_NEW;
            }
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string text = file();
    int recorded = 0;
    for (int p = 0; p < PROCESSES; ++p)
        for (int i = 0; i < EACH; ++i)
            recorded += text.find("host" + std::to_string(p) + "-" + std::to_string(i) + ":21 F") != std::string::npos;
    EXPECT_EQ(recorded, PROCESSES * EACH);
}

}  // namespace
