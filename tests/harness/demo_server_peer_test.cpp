// The demo's FTP server, started as the README gives it (in the background, from a folder outside the
// checkout, with none of the test harness's settings and its input at its end): it finds the vsftpd
// unpacked into the checkout, keeps serving, and on SIGTERM stops the server and removes the folder.
#include <gtest/gtest.h>

#include "support/temp_dir.h"

TEST(DemoServer, ServesInTheBackgroundUntilItIsStopped) {
    testsupport::TempDir elsewhere;
    // Waits (up to 60 s) for "ready", reads the server's greeting, then stops it with SIGTERM.
    const char* const script = R"(
cd "$1" || exit 7
"$2" </dev/null >out 2>err & pid=$!
for i in $(seq 600); do grep -qx ready out && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
grep -qx ready out || { cat out err; exit 8; }
port=$(sed -n 's/^port=//p' out); root=$(sed -n 's/^root=//p' out)
exec 3<>"/dev/tcp/127.0.0.1/$port" && read -r greeting <&3 && exec 3<&-
echo "greeting=${greeting%?}"
kill -0 $pid 2>/dev/null && echo serving
kill -TERM $pid; wait $pid; echo "status=$?"
[ -e "$root" ] || echo "folder removed"
)";
    int status = -1;
    const std::string out = testsupport::run_output({"env", "-u", "TARVO_PEER_ROOT", "-u", "TARVO_SOURCE_DIR", "bash",
                                                     "-c", script, "bash", elsewhere.path(), DEMO_FTP_SERVER},
                                                    &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.substr(0, 13), "greeting=220 ") << out;
    EXPECT_NE(out.find("\nserving\nstatus=0\nfolder removed\n"), std::string::npos) << out;
}
