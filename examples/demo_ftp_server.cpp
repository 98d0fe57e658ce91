// Starts a real FTP server (vsftpd) on 127.0.0.1 serving an empty temporary folder, for the demo and for
// trying scripts by hand. (The tests' tree, with its links and loops, is not served: a first job's log stays
// about the job.) It prints one line per setting:
//   port=PORT
//   user=USER
//   password=PASSWORD
//   root=SERVED FOLDER
//   ready
// and serves until it is stopped with SIGINT (Ctrl+C) or SIGTERM (kill), also when started in the background;
// then it stops the server and removes the folder. Needs root the first time (it creates the test account the
// server logs in).
// vsftpd is the one scripts/install-deps.sh unpacked into the checkout this program was built from
// (.peers/root), whatever folder it is started in; TARVO_PEER_ROOT names another such folder.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "peers/ftp_servers.h"
#include "peers/peer_process.h"

namespace {

// The signal handler's end of a pipe that the main thread waits on, whichever thread takes the signal.
int stop_pipe[2] = {-1, -1};

void on_signal(int) {
    const int saved = errno;
    const char c = 's';
    [[maybe_unused]] ssize_t n = write(stop_pipe[1], &c, 1);
    errno = saved;
}

}  // namespace

int main() {
    // The stop is taken before the server starts, so that a signal at any time stops it in order.
    if (pipe2(stop_pipe, O_CLOEXEC) != 0) {
        std::perror("demo_ftp_server: pipe");
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // (A shell starts a background job with SIGINT ignored when it has no job control: the handler takes it
    // all the same.)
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

    char c;
    while (read(stop_pipe[0], &c, 1) < 0 && errno == EINTR) {
    }
    return 0;  // the server object stops vsftpd and removes its folder
}
