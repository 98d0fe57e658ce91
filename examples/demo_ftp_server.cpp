// Starts a real FTP server (vsftpd) on 127.0.0.1 serving an empty temporary folder, for the demo and for
// trying scripts by hand. (The tests' tree, with its links and loops, is not served: a first job's log stays
// about the job.) It prints one line per setting:
//   port=PORT
//   user=USER
//   password=PASSWORD
//   root=SERVED FOLDER
//   ready
// and serves until its standard input reaches its end (or it gets SIGTERM or SIGINT); then it stops the server
// and removes the folder. Needs root the first time (it creates the test account the server logs in).
// vsftpd is the one scripts/install-deps.sh unpacked into the checkout this program was built from
// (.peers/root), whatever folder it is started in; TARVO_PEER_ROOT names another such folder.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "peers/ftp_servers.h"
#include "peers/peer_process.h"

namespace {

volatile sig_atomic_t stop_requested = 0;

void on_signal(int) { stop_requested = 1; }

}  // namespace

int main() {
    // The test harness finds the servers through the source folder it names; by default the current folder.
    if (!getenv("TARVO_PEER_ROOT") && !getenv("TARVO_SOURCE_DIR")) setenv("TARVO_SOURCE_DIR", TARVO_CHECKOUT_DIR, 1);
    peers::FtpOptions options;
    options.demo_tree = false;
    auto server = peers::start_vsftpd(options);
    if (!server->ok()) {
        std::cerr << "demo_ftp_server: " << server->error() << " (looked for in " << peers::peer_root() << ")\n";
        return 1;
    }
    std::cout << "port=" << server->port() << "\nuser=" << server->user() << "\npassword=" << server->password()
              << "\nroot=" << server->root() << "\nready" << std::endl;

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    char c;
    while (!stop_requested) {
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 0 || (n < 0 && !stop_requested && errno != EINTR)) break;
    }
    return 0;  // the server object stops vsftpd and removes its folder
}
