// Names from a server's listing become local names only when each is one safe component: a hostile listing
// cannot make mget write outside the local folder. (A scripted server: no real server lists such names.)
#include <gtest/gtest.h>

#include <filesystem>

#include "ftp_server_params.h"
#include "peers/scripted_server.h"
#include "support/temp_dir.h"
#include "tarvoftp_process.h"

using consoletest::contains;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

TEST(ListingNames, MgetNeverTakesANameThatIsNotOnePlainName) {
    peers::Script s;
    s.send("220 Ready\r\n")
        .expect("USER bob")
        .send("331 Password\r\n")
        .expect("PASS secret")
        .send("230 In\r\n")
        .expect("PWD")
        .send("257 \"/\"\r\n")
        .expect("TYPE A")
        .send("200 ok\r\n")
        .data_listen()
        .expect("PASV")
        .send("227 Entering Passive Mode ({pasv})\r\n")
        .expect_any()
        .send("150 Here it comes\r\n")
        .data_serve(
            "-rw-r--r-- 1 u g 5 Jan 01 2020 ../evil.txt\r\n"
            "-rw-r--r-- 1 u g 5 Jan 01 2020 /tmp/evil.txt\r\n"
            "-rw-r--r-- 1 u g 5 Jan 01 2020 sub/evil.txt\r\n"
            "-rw-r--r-- 1 u g 5 Jan 01 2020 ..\\evil.txt\r\n")
        .send("226 Done\r\n")
        .expect("QUIT")
        .send("221 Bye\r\n")
        .close();
    peers::ScriptedServer server(s);
    TempDir dir;
    std::filesystem::create_directories(dir / "work");
    write_file(dir / "cmds.txt",
               "open 127.0.0.1 " + std::to_string(server.port()) + "\nbob\nsecret\nmget *.txt\nbye\n");
    auto r = consoletest::run_tarvoftp({"-s:" + dir / "cmds.txt", "-i", "-nocolor"}, dir / "work");
    EXPECT_EQ(server.error(), "") << r.out;
    // Each name is dropped, by the listing or by mget; none is offered for download.
    EXPECT_FALSE(contains(r.out, "Download")) << r.out;
    EXPECT_FALSE(file_exists(dir / "evil.txt"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "work"));
}
