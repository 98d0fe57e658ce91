// A host of the automation library that ends while it holds objects with connections open, as a host
// does that calls exit() or returns from main without releasing them (host_exit_peer_mt_test.cpp):
//
//   exiting_host HOW HOST PORT USER PASSWORD
//
// HOW: "exit" calls exit(7) after the connect; "return" returns 5 from main; "exit-during-call" calls
// exit(9) while a second thread is in the middle of its calls on a second object. Exit code 3: the
// object could not be created or connected.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "automation_client.h"

using namespace comtest;

namespace {

// The objects the host holds when it ends (never released: the point of the host), where a leak check finds them.
com::IDispatch* volatile g_first = nullptr;
com::IDispatch* volatile g_second = nullptr;

// A connected object, or null.
com::IDispatch* connected(char** argv) {
    Dispatch ftp = create_automation();
    if (!ftp) return nullptr;
    ftp.put("Host", argv[2]);
    ftp.put("User", argv[4]);
    ftp.put("Pass", argv[5]);
    ftp.call("FTPConnect", {argv[3]});
    if (!ftp.ok("IsFTPSuccess")) {
        std::fprintf(stderr, "not connected\n");
        return nullptr;
    }
    com::IDispatch* held = ftp.get();
    held->AddRef();
    return held;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s exit|return|exit-during-call HOST PORT USER PASSWORD\n", argv[0]);
        return 2;
    }
    const std::string how = argv[1];
    g_first = connected(argv);
    if (!g_first) return 3;
    if (how == "return") return 5;
    if (how == "exit") std::exit(7);
    g_second = connected(argv);
    if (!g_second) return 3;
    static std::atomic<int> calls{0};
    // Runs until the process ends: never joined.
    std::thread([] {
        const Dispatch second(g_second, true);
        for (;;) {
            second.get("FTPGetList", {"remote"});
            ++calls;
        }
    }).detach();
    while (calls < 2) std::this_thread::yield();
    std::exit(9);
}
