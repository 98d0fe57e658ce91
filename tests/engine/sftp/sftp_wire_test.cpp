// The SFTP attributes codec and the HTTP proxy's request and answer, byte for byte.
#include <gtest/gtest.h>

#include <array>

#include "base/base64.h"
#include "engine/sftp/sftp_http_proxy.h"
#include "engine/sftp/sftp_wire.h"
#include "tests/ssh/session/session_driver.h"

namespace {

using namespace engine;
using namespace ssh;
namespace w = sshtest::sftp;

// Compares encoded bytes with expected ones built by hand from the session driver's helpers, so no
// network is involved. Attribute blocks go through this helper into a FileEntry, while the encoder
// tests read the request body back as a string. The proxy tests follow the order of a connection:
// build the CONNECT request, refuse unfit texts, then parse the answer. The parser tells an answer
// that needs more bytes from one that has failed, and reports where the SSH data begins.
bool decode(const std::string& bytes, engine::FileEntry& e) {
    SshBuffer b;
    wire_append(b, bytes.data(), bytes.size());
    return sftp_attrs_decode(b, e);
}

TEST(SftpAttrs, DecodesWhatServersSend) {
    // The first word is a set of flags that says which fields follow: 1 size, 2 owner and group, 4
    // permissions, 8 times. So 0xf carries them all, and of its two times, 1 and 1612325106, the
    // second, the modification time, is kept. The type comes from the high bits of the
    // permissions: 040755 is a folder, 0120777 a link. Flag 0x80000000 adds a count and pairs of
    // strings.
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        int type;
        uint64_t size;
        int64_t time;
    } cases[] = {
        {"file over 4 GB",
         w::u32(0xf) + w::u64(5368709120ull) + w::u32(1) + w::u32(2) + w::u32(0100644) + w::u32(1) + w::u32(1612325106),
         true, engine::ENTRY_FILE, 5368709120ull, 1612325106},
        {"folder", w::u32(4) + w::u32(040755), true, engine::ENTRY_FOLDER, 0, 0},
        {"link", w::u32(4) + w::u32(0120777), true, engine::ENTRY_LINK, 0, 0},
        {"no permissions: a file", w::u32(1) + w::u64(7), true, engine::ENTRY_FILE, 7, 0},
        {"extended pairs skipped", w::u32(0x80000001u) + w::u64(3) + w::u32(1) + w::str("a") + w::str("b"), true,
         engine::ENTRY_FILE, 3, 0},
        {"truncated size", w::u32(1) + std::string(4, '\0'), false, 0, 0, 0},
        {"truncated times", w::u32(8) + w::u32(1), false, 0, 0, 0},
        {"nothing", "", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::FileEntry e;
        ASSERT_EQ(decode(c.bytes, e), c.ok);
        // What a failed decode leaves in the entry is not promised, so it is not compared.
        if (!c.ok) continue;
        EXPECT_EQ(e.type, c.type);
        EXPECT_EQ(e.size, c.size);
        EXPECT_EQ(e.time_stamp, c.time);
        EXPECT_EQ(e.special, c.type == engine::ENTRY_LINK ? 1 : 0);
    }
}

TEST(SftpAttrs, EncodesTimesByVersion) {
    SftpRequest v3, v4;
    sftp_attrs_encode_times(v3, 3, 1612325106);
    sftp_attrs_encode_times(v4, 6, 1612325106);
    auto text = [](const SftpRequest& r) {
        // Pointer and length are both passed because the encoded bytes contain zeros, at which a C
        // string would end.
        return std::string(reinterpret_cast<const char*>(wire_ptr(r.body)), wire_len(r.body));
    };
    // Version 3 has one flag for both times, 32 bits each, so the access time is written too and
    // equals the modification time.
    EXPECT_EQ(text(v3), w::u32(8) + w::u32(1612325106) + w::u32(1612325106));
    // From version 4 on the times have separate flags, 8 for access and 32 for modification,
    // together 40. A type byte follows the flags, 1 for a regular file, and each time takes 64
    // bits.
    EXPECT_EQ(text(v4), w::u32(40) + std::string(1, '\1') + w::u64(1612325106) + w::u64(1612325106));
    engine::FileEntry mkdir_attrs;
    // The state holds the flags of the fields to encode; size and times stay out because their
    // bits are not set. Octal 0777 is 511.
    mkdir_attrs.state = SFTP_ATTR_PERMISSIONS;
    mkdir_attrs.permissions = 0777;
    SftpRequest m;
    sftp_attrs_encode(m, mkdir_attrs);
    EXPECT_EQ(text(m), w::u32(4) + w::u32(511));
}

TEST(SftpProxyWire, RequestAndRefusals) {
    EXPECT_EQ(sftp_proxy_request("example.org", 22, "", ""),
              "CONNECT example.org:22 HTTP/1.0\r\nHost: example.org:22\r\n\r\n");
    // An IPv6 address needs brackets, or its colons would run into the one before the port.
    EXPECT_EQ(sftp_proxy_request("::1", 2222, "", ""), "CONNECT [::1]:2222 HTTP/1.0\r\nHost: [::1]:2222\r\n\r\n");
    // One non-empty text is enough to bring the authorization header; it is left out when both are
    // empty, as above.
    struct Auth {
        const char* user;
        const char* password;
        const char* encoded;  // what the authorization carries
    } auths[] = {{"u", "p", "u:p"}, {"u", "", "u:"}, {"", "p", ":p"}};
    for (const Auth& a : auths)
        EXPECT_EQ(sftp_proxy_request("h", 22, a.user, a.password),
                  "CONNECT h:22 HTTP/1.0\r\nHost: h:22\r\nProxy-Authorization: Basic " + engine::b64_encode(a.encoded) +
                      "\r\n\r\n");
    // An empty result means that nothing stands against sending; otherwise the text gives the
    // refusal.
    EXPECT_EQ(sftp_proxy_refusal("host", "user", "pass"), "");
    for (auto [host, user, password] : std::initializer_list<std::array<const char*, 3>>{
             {"host\r\nX-Injected: 1", "u", "p"},
             {"host name", "u", "p"},
             {"user@host", "u", "p"},
             {"", "u", "p"},
             {"host", "us\ner", "p"},
             {"host", "us:er", "p"},
             {"host", "u", "pa\rss"},
             {"host", "u", "p\x01"},
         })
        EXPECT_NE(sftp_proxy_refusal(host, user, password), "") << host << "|" << user;
}

TEST(SftpProxyWire, ReadsAnswers) {
    struct Case {
        const char* name;
        std::string data;
        ProxyAnswer answer;
        std::size_t end;
    } cases[] = {
        {"200, header and the server's first bytes in one read",
         "HTTP/1.0 200 Connection established\r\nProxy-agent: x\r\n\r\nSSH-2.0-OpenSSH_9.2\r\n", ProxyAnswer::accepted,
         55},
        {"status line cut in the middle", "HTTP/1.0 20", ProxyAnswer::incomplete, 0},
        {"no empty line yet", "HTTP/1.0 200 OK\r\nProxy-agent: x\r\n", ProxyAnswer::incomplete, 0},
        {"LF alone", "HTTP/1.0 200 OK\n\n", ProxyAnswer::accepted, 17},
        {"407", "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", ProxyAnswer::rejected, 0},
        {"403", "HTTP/1.0 403 Access violation\r\n\r\n", ProxyAnswer::rejected, 0},
        {"no blank", "HTTP/1.0-200\r\n\r\n", ProxyAnswer::rejected, 0},
        {"never ends", "HTTP/1.0 200 OK\r\n" + std::string(SFTP_PROXY_ANSWER_MAX, 'x'), ProxyAnswer::too_long, 0},
        {"endless header lines", "HTTP/1.0 200 OK\r\n" + std::string(2000, 'a') + "\r\n" + std::string(20000, 'b'),
         ProxyAnswer::too_long, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t end = 0;
        std::string status;
        EXPECT_EQ(sftp_proxy_parse(c.data, &end, &status), c.answer);
        // The offset has a meaning for an accepted answer alone; the other rows leave it
        // unchecked.
        if (c.answer == ProxyAnswer::accepted) {
            EXPECT_EQ(end, c.end);
        }
    }
}

}  // namespace
