// Finding and ending the processes left of a session by its leader's pid and start time: also after the
// leader has ended, also those that ignore SIGTERM, and never the processes of a stamp that names
// another incarnation.
#include "platform/process_session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Running: there, and neither a zombie nor dead (an orphan that ended may wait for its reaper).
bool running(pid_t pid, std::uint64_t start) {
    ProcessStamp now;
    if (process_stamp(pid, now) != 0 || now.start != start) return false;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    char buf[512] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    const std::string text(buf, n);
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

// A session of the test's own: its leader starts the workers (the first `deaf` of them ignore SIGTERM; each
// reports its pid once its handler is set), and ends once it is stamped, or stays.
struct Session {
    ProcessStamp leader;
    std::vector<ProcessStamp> workers;

    bool stays;

    Session(int count, int deaf, bool leader_stays) : stays(leader_stays) {
        int report[2], go[2];
        if (pipe(report) != 0 || pipe(go) != 0) return;
        const pid_t pid = fork();
        if (pid == 0) {
            setsid();
            for (int i = 0; i < count; ++i) {
                const pid_t worker = fork();
                if (worker == 0) {
                    struct sigaction ignore {};
                    ignore.sa_handler = SIG_IGN;
                    if (i < deaf) sigaction(SIGTERM, &ignore, nullptr);
                    // Reported only once it is deaf, so no SIGTERM can come before its handler is set.
                    const pid_t self = getpid();
                    if (write(report[1], &self, sizeof self) != sizeof self) _exit(1);
                    for (;;) pause();
                }
            }
            char byte;
            if (read(go[0], &byte, 1) != 1 || leader_stays)
                for (;;) pause();
            _exit(0);
        }
        close(report[1]);
        close(go[0]);
        EXPECT_EQ(process_stamp(pid, leader), 0);
        for (int i = 0; i < count; ++i) {
            pid_t worker = 0;
            EXPECT_EQ(read(report[0], &worker, sizeof worker), static_cast<ssize_t>(sizeof worker));
            ProcessStamp stamp;
            EXPECT_EQ(process_stamp(worker, stamp), 0);
            workers.push_back(stamp);
        }
        EXPECT_EQ(write(go[1], "g", 1), 1);
        close(report[0]);
        close(go[1]);
        if (!leader_stays) {
            int status;
            waitpid(pid, &status, 0);
        }
    }
    ~Session() {
        for (const ProcessStamp& w : workers)
            if (running(w.pid, w.start)) kill(w.pid, SIGKILL);
        if (stays) {  // the test's child: reaped here
            if (running(leader.pid, leader.start)) kill(leader.pid, SIGKILL);
            int status;
            waitpid(leader.pid, &status, 0);
        }
    }
    int running_count() const {
        int n = running(leader.pid, leader.start);
        for (const ProcessStamp& w : workers) n += running(w.pid, w.start);
        return n;
    }
};

TEST(ProcessSession, EndsWhatIsLeftOfASessionAlsoAfterItsLeaderEndedAndDespiteSigterm) {
    Session orphaned(3, 1, false);  // the leader has ended: its workers go on
    Session whole(1, 1, true);
    ASSERT_EQ(orphaned.workers.size(), 3u);
    ASSERT_EQ(orphaned.running_count(), 3);
    ASSERT_EQ(whole.running_count(), 2);

    // The others end well within the time given.
    const std::vector<SessionEnd> ends = process_sessions_end({orphaned.leader, whole.leader}, 3000);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].found, 3);
    EXPECT_EQ(ends[0].killed, 1);  // the one that ignores SIGTERM
    EXPECT_EQ(ends[0].left, 0);
    EXPECT_EQ(ends[1].found, 2);
    EXPECT_EQ(ends[1].killed, 1);  // the leader ends on SIGTERM, its worker only on SIGKILL
    EXPECT_EQ(ends[1].left, 0);
    EXPECT_EQ(orphaned.running_count(), 0);
    EXPECT_EQ(whole.running_count(), 0);
}

TEST(ProcessSession, AStampOfAnotherIncarnationEndsNothing) {
    Session orphaned(1, 0, false);
    Session whole(1, 0, true);
    ASSERT_EQ(orphaned.running_count(), 1);
    ASSERT_EQ(whole.running_count(), 2);
    struct Case {
        const char* what;
        ProcessStamp stamp;
    };
    std::vector<Case> cases;
    ProcessStamp other_boot = whole.leader;
    other_boot.boot = "00000000-0000-0000-0000-000000000000";
    cases.push_back({"another boot", other_boot});
    ProcessStamp pid_given_anew = whole.leader;  // the pid names a process that started at another time
    pid_given_anew.start -= 1;
    cases.push_back({"the leader's pid given anew", pid_given_anew});
    ProcessStamp later = orphaned.leader;  // the session's processes started before the leader stamped
    later.start = orphaned.workers[0].start + 1;
    cases.push_back({"processes older than the leader", later});
    cases.push_back({"no stamp", ProcessStamp{}});
    for (const Case& c : cases) {
        const std::vector<SessionEnd> ends = process_sessions_end({c.stamp}, 200);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].found, 0) << c.what;
        EXPECT_EQ(ends[0].left, 0) << c.what;
    }
    EXPECT_EQ(orphaned.running_count(), 1);
    EXPECT_EQ(whole.running_count(), 2);
}

}  // namespace
