// Pure rules of FTP data connections: the passive address, the PORT command and hash comparison.
#include "engine/ftp/ftp_data.h"

#include <gtest/gtest.h>

namespace {

using namespace engine;

TEST(FtpData, PassiveAddressesTakeOnlyThePort) {
    struct Case {
        const char* reply;
        const char* peer;
        int result;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"227 Entering Passive Mode (10,0,0,5,195,80)\r\n", "203.0.113.7", 0, "203.0.113.7", 50000},
        // A private address from a server on a private network is still the server's own address.
        {"227 Entering Passive Mode (10,0,0,5,195,80)\r\n", "192.168.1.2", 0, "192.168.1.2", 50000},
        // Leading zeros are decimal (never octal); a server naming another host cannot redirect the connection.
        {"227 ok (10,0,0,009,4,1)\r\n", "127.0.0.1", 0, "127.0.0.1", 1025},
        {"227 ok (198,51,100,9,0,21)\r\n", "127.0.0.1", 0, "127.0.0.1", 21},
        {"227-first\r\n227 =(127,0,0,1,1,2)\r\n", "127.0.0.1", 0, "127.0.0.1", 258},
        {"227 no parentheses 127,0,0,1,1,2\r\n", "127.0.0.1", 1, "", 0},
        {"227 (127,0,0,1,1)\r\n", "127.0.0.1", 1, "", 0},
        {"227 (127,0,0,1,1,2,3)\r\n", "127.0.0.1", 1, "", 0},
        {"227 (127,0,0,256,1,2)\r\n", "127.0.0.1", 1, "", 0},
        {"227 (127,0,0,1,-1,2)\r\n", "127.0.0.1", 1, "", 0},
        {"227 (127,0,0,1,0,0)\r\n", "127.0.0.1", 1, "", 0},
        {"227 (127,0,0,1,1,2\r\n", "127.0.0.1", 1, "", 0},
    };
    for (const auto& c : cases) {
        std::string host;
        int port = 0;
        EXPECT_EQ(ftp_parse_pasv(c.reply, c.peer, &host, &port), c.result) << c.reply;
        if (c.result == 0) {
            EXPECT_EQ(host, c.host) << c.reply;
            EXPECT_EQ(port, c.port) << c.reply;
        }
    }
}

TEST(FtpData, PortCommand) {
    EXPECT_EQ(ftp_port_command("192.168.1.10", 50000), "PORT 192,168,1,10,195,80");
    EXPECT_EQ(ftp_port_command("127.0.0.1", 255), "PORT 127,0,0,1,0,255");
}

TEST(FtpData, TransferTypeFollowsTheSetting) {
    ClientSession s;
    s.transfer_mode = TransferMode::Ascii;
    EXPECT_EQ(ftp_is_ascii_transfer(s), 1);
    s.transfer_mode = TransferMode::Binary;
    EXPECT_EQ(ftp_is_ascii_transfer(s), 0);
    s.transfer_mode = TransferMode::Auto;  // no name patterns, so binary
    EXPECT_EQ(ftp_is_ascii_transfer(s), 0);
}

}  // namespace
