// The identification exchange: what the server sends before and as its identification line.
#include "ssh/session/ssh_ident.h"

#include <gtest/gtest.h>

#include "ssh/session/ssh_session.h"

namespace {

using namespace ssh;

// Feeds a session the bytes of a server's greeting without a socket and checks whether it goes on
// to the key exchange or fails, and with which text. Fed passes the bytes in its constructor,
// whole or one at a time, so the outcome is settled when a test first looks; output then takes
// what the session wants to send. The session holds a pointer to its Fed for the log callback, so
// a Fed has to stay where it was built. The second test also calls the parser directly and checks
// what the software name changes in the session.
struct Fed {
    std::vector<std::string> log;
    SshSession s;
    explicit Fed(const std::string& bytes, bool bytewise = false) {
        ssh_session_init(s, &Fed::capture, this);
        if (bytewise) {
            // One byte per call forces the session to keep an unfinished line between calls; the
            // results must equal those of a single call.
            for (char c : bytes) ssh_session_input(s, reinterpret_cast<const uint8_t*>(&c), 1);
        } else {
            ssh_session_input(s, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        }
    }
    ~Fed() { ssh_session_free(s); }
    static void capture(const char* text, int category, int, void* user) {
        static_cast<Fed*>(user)->log.push_back(std::to_string(category) + " " + text);
    }
    std::string output() {
        uint8_t buf[65536];
        std::size_t n = ssh_session_take_raw(s, buf, sizeof buf);
        return std::string(reinterpret_cast<char*>(buf), n);
    }
};

TEST(SshIdent, LinesTheServerSends) {
    // The length limit counts the line without its CR LF: "SSH-2.0-" has 8 characters, so 247 more
    // make 255, which is accepted, and 248 make 256, which is not.
    struct Case {
        const char* name;
        std::string bytes;
        SshErrc code;  // none: the key exchange has started
        // On failure the complete error message; on success a complete log entry with its
        // category, or null where no entry is looked for.
        const char* log_or_error;
    } cases[] = {
        {"Debian's sshd", "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u10\r\n", SshErrc::none, "101 Debian-2+deb12u10"},
        {"banner lines first", "Welcome\r\nto the \x1b[31mserver\n\nSSH-2.0-x\r\n", SshErrc::none,
         "101 to the ?[31mserver"},
        {"lower-case ssh-", "ssh-2.0-dropbear\r\n", SshErrc::none, nullptr},
        {"LF alone", "SSH-2.0-dropbear_2022.83\n", SshErrc::none, nullptr},
        {"SSH-1.99", "SSH-1.99-OpenSSH_3.9p1\r\n", SshErrc::none, nullptr},
        {"only the fallback parses", "SSH-2.0-\r\n", SshErrc::none, nullptr},
        {"255 characters", "SSH-2.0-" + std::string(247, 'v') + "\r\n", SshErrc::none, nullptr},
        {"256 characters", "SSH-2.0-" + std::string(248, 'v') + "\r\n", SSH_ERR_IDENT_TOO_LONG,
         "Identification string from server is too long"},
        {"SSH-1.5", "SSH-1.5-OldServer\r\n", SSH_ERR_VERSION_TOO_OLD,
         "The SSH software version on the remote computer is too old"},
        {"SSH-1.2", "SSH-1.2.27-x\r\n", SSH_ERR_VERSION_TOO_OLD,
         "The SSH software version on the remote computer is too old"},
        {"SSH-3.0", "SSH-3.0-future\r\n", SSH_ERR_IDENT_FORMAT,
         "Format of identification string from server is incorrect"},
        {"no version", "SSH-two\r\n", SSH_ERR_IDENT_FORMAT,
         "Format of identification string from server is incorrect (SSH-two)"},
        {"long line without its end", std::string(1025, 'z'), SSH_ERR_IDENT_TOO_LONG,
         "Identification string from server is too long"},
        {"endless lines before it",
         [] {
             // Each line has 13 bytes. 5041 of them make 65533, still within the limit of 65536,
             // so one more is added and the identification line starts after 65546 bytes.
             std::string s;
             while (s.size() <= SSH_PRE_IDENT_MAX) s += "hello there\r\n";
             return s + "SSH-2.0-late\r\n";
         }(),
         SSH_ERR_IDENT_FORMAT,
         "Format of identification string from server is incorrect (no identification line in the first 65536 "
         "bytes)"},
    };
    for (const auto& c : cases) {
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bytewise ? ", byte by byte" : ""));
            Fed f(c.bytes, bytewise);
            // Searching backwards from position 0 tests for a prefix. It holds for the failing
            // cases too, since our line does not wait for the server's.
            EXPECT_EQ(f.output().rfind("SSH-2.0-TarvoSSH_1.81\r\n", 0), 0u);  // ours goes out first
            if (c.code == SshErrc::none) {
                EXPECT_EQ(f.s.state, SSH_ST_KEXINIT) << ssh_session_error(f.s).message;
                EXPECT_NE(f.s.kex, nullptr);  // and our KEXINIT with it
            } else {
                EXPECT_TRUE(ssh_session_failed(f.s));
                EXPECT_EQ(ssh_session_error(f.s).code, c.code);
                EXPECT_EQ(ssh_session_error(f.s).message, c.log_or_error);
                // Failures are logged under category 103 with the same text as the error, as the
                // last entry.
                EXPECT_EQ(f.log.back(), std::string("103 ") + c.log_or_error);  // logged once
            }
            if (c.code == SshErrc::none && c.log_or_error != nullptr) {
                bool found = false;
                for (const auto& l : f.log) found = found || l == c.log_or_error;
                EXPECT_TRUE(found);
            }
        }
    }
}

TEST(SshIdent, VersionsAndCompatFlags) {
    SshIdent id;
    ASSERT_TRUE(ssh_ident_parse("SSH-2.0-OpenSSH_2.5.2p2 comment here", id));
    EXPECT_EQ(id.major, 2);
    EXPECT_EQ(id.minor, 0);
    EXPECT_EQ(id.software, "OpenSSH_2.5.2p2");
    EXPECT_EQ(id.comment, "comment here");
    EXPECT_TRUE(id.by_pattern);
    // The same id is parsed into again, so by_pattern has to be cleared here and not left over
    // from the first line.
    ASSERT_TRUE(ssh_ident_parse("SSH-2.0-", id));
    EXPECT_FALSE(id.by_pattern);
    EXPECT_EQ(id.major, 2);
    // There is no minor version and no second dash, which even the fallback requires.
    EXPECT_FALSE(ssh_ident_parse("SSH-2", id));
    Fed old("SSH-2.0-OpenSSH_2.5.2p2\r\n");
    // The flags follow from the software name: this release has some set, while the line without a
    // name below has none.
    EXPECT_EQ(old.s.conn.compat.flags, 0x120c000u);
    Fed fallback("SSH-2.0-\r\n");
    EXPECT_EQ(fallback.s.conn.compat.flags, 0u);
    // An old server without AES gets a proposal without it.
    Fed no_aes("SSH-2.0-OpenSSH_2.3.0p1\r\n");
    EXPECT_EQ(no_aes.s.proposal.lists[PROPOSAL_ENC_CTOS].find("aes"), std::string::npos);
}

}  // namespace
