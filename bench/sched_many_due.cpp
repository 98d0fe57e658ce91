// The scheduler service starting many runs at once, as users run it (tarvosched -debug on a data folder
// of its own): tasks of /bin/true, all due in the same second, in three kinds: plain (1,000 tasks run as
// the service's own user), with a stored password (the same, each task holding a password in the store,
// as a task does that once ran as a user) and logging on (100 tasks run as a throw-away user that each
// logs on through PAM; needs root, and is left out otherwise; its password is hashed as the system hashes a
// user's, yescrypt on Debian, whose check costs about a tenth of a second of processor time). Per run: from the start
// of that second to the last "Successfully launched task" line of the service log (read every 10 ms), the same to the
// last run's end, and the service's own processor time (user and system, its children not counted) from just before
// that second until every run has ended, per run; and how long the service took to read its store (-1: not before the
// due second, 12 s after its start). As the floor, the same 1,000 starts of /bin/true by xargs -P 32, with no
// scheduling at all, and for the logon kind as many su of its user by xargs -P 32.
// --baseline PROGRAM runs another build of tarvosched (say main's) in turn with ours, for a before and
// after in one run; --only KIND keeps one kind (plain, password, logon). --every-minute M runs the tasks (300 unless
// --tasks says otherwise) every minute for M minutes instead and gives, per minute, how many runs started in it and how
// far into it the last one started, and the service's processor time over all M minutes.
//   bench_sched_many_due [--tasks N] [--logon-tasks N] [--runs N] [--baseline PROGRAM] [--only KIND]
//                        [--every-minute M]
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "support/throwaway_user.h"
#include "taskstore/store_context.h"
#include "taskstore/store_file.h"
#include "taskstore/store_format.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

double realtime_now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// User and system time of a process in seconds (its children not counted).
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; rest >> field && i <= 15; ++i)
        if (i == 14 || i == 15) ticks += std::atol(field.c_str());
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Counts the lines of a growing log that hold a text, reading only what was added since the last look.
class LineCounter {
public:
    LineCounter(std::string file, const char* text) : file_(std::move(file)), text_(text) {}
    int count() {
        std::ifstream in(file_, std::ios::binary);
        in.seekg(offset_);
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof()) break;  // a line still being written: read again next time
            offset_ += static_cast<std::streamoff>(line.size()) + 1;
            count_ += line.find(text_) != std::string::npos;
        }
        return count_;
    }

private:
    std::string file_;
    const char* text_;
    std::streamoff offset_ = 0;
    int count_ = 0;
};

std::string stamp_at(time_t t) {
    tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

struct Sample {
    double started = -1, ended = -1;  // seconds after the due second; -1: not all within the limit
    // Seconds from the service's start to its store read; -1: not before the due second.
    double read = -1;
    double cpu_per_run_ms = 0;
};

// What the tasks of a run are: their kind's name, and the account fields of their definitions.
struct Kind {
    const char* name;
    int run_as_user;
    std::string user, password;
    int tasks;
};

// A fresh data folder below root whose store holds the kind's tasks, first due at the due second (12 s
// after the store is written, right before the service starts) and then every minute when every_minute is
// set; the service started on it writes its output below root. Sets due and the moment of the start.
pid_t start_service(const std::string& program, const std::string& root, const Kind& kind, bool every_minute,
                    time_t& due, double& started) {
    const int tasks = kind.tasks;
    const std::string data = root + "/data";
    fs::remove_all(data);
    fs::create_directories(data);
    chmod(data.c_str(), 0700);
    setenv("TARVO_DATA_DIR", data.c_str(), 1);
    {
        taskstore::TaskLists lists;
        taskstore::TaskDefinition def;
        def.program = "/bin/true";
        def.run_as_user = kind.run_as_user;
        def.user = kind.user;
        def.password = kind.password;
        for (int i = 0; i < tasks; ++i) {
            def.name = "due " + std::to_string(i);
            taskstore::task_sched_add(lists, 2030, 1, 1, 0, 0, 0, every_minute ? 1 : 0, every_minute ? 1 : 0,
                                      every_minute ? taskstore::SCHED_UNIT_MINUTE : taskstore::SCHED_UNIT_DAY, &def);
        }
        // Each task's password is protected first (a key derivation each, kept with the task), so that the
        // service has its whole time before the due second.
        std::string text, error;
        if (taskstore::store_text(lists, taskstore::StoreKey().text, text, &error) != 0) {
            std::fprintf(stderr, "store: %s\n", error.c_str());
            std::exit(1);
        }
        due = time(nullptr) + 12;  // time to start and read a store of that many tasks
        for (taskstore::ScheduledTask* t = lists.scheduled.first; t; t = t->next) t->next_run = stamp_at(due);
        taskstore::StoreContext store;
        if (taskstore::store_open(store, taskstore::STORE_ROLE_PANEL, &error) != 0) {
            std::fprintf(stderr, "store: %s\n", error.c_str());
            std::exit(1);
        }
        taskstore::StoreLockGuard lock(store, &error);
        if (taskstore::store_save(store, lists, &error) != 0) {
            std::fprintf(stderr, "store: %s\n", error.c_str());
            std::exit(1);
        }
    }
    const std::string out = root + "/service.txt";
    started = realtime_now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        setpgid(0, 0);
        execl(program.c_str(), program.c_str(), "-debug", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

void stop_service(pid_t pid) {
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
}

// One run of a tarvosched program on a fresh data folder below root.
Sample run_service(const std::string& program, const std::string& root, const Kind& kind) {
    const int tasks = kind.tasks;
    time_t due = 0;
    double begun = 0;
    const pid_t pid = start_service(program, root, kind, false, due, begun);
    const std::string log = root + "/data/logs/tarvosched.log";
    Sample s;
    LineCounter loaded(log, "Scheduler init file has been loaded");
    while (realtime_now() < static_cast<double>(due) - 0.5) {
        if (s.read < 0 && loaded.count() > 0) s.read = realtime_now() - begun;
        std::this_thread::sleep_for(10ms);
    }
    const double cpu_before = cpu_seconds(pid);
    LineCounter launched(log, "Successfully launched task"), finished(log, "has finished execution");
    const double limit = static_cast<double>(due) + 120;
    while (realtime_now() < limit) {
        const double now = realtime_now();
        const int ended = finished.count();  // before the starts: a run's start comes before its end
        if (s.started < 0 && launched.count() >= tasks) s.started = now - static_cast<double>(due);
        if (ended >= tasks) {
            s.ended = now - static_cast<double>(due);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    s.cpu_per_run_ms = (cpu_seconds(pid) - cpu_before) * 1000 / tasks;
    stop_service(pid);
    return s;
}

// The kind's tasks run every minute for the given minutes; prints a row per minute.
void run_every_minute(const std::string& name, const std::string& program, const std::string& root, const Kind& kind,
                      int minutes) {
    time_t due = 0;
    double begun = 0;
    const pid_t pid = start_service(program, root, kind, true, due, begun);
    while (realtime_now() < static_cast<double>(due) - 0.5) std::this_thread::sleep_for(10ms);
    const double cpu_before = cpu_seconds(pid);
    LineCounter launched(root + "/data/logs/tarvosched.log", "Successfully launched task");
    for (int m = 0; m < minutes; ++m) {
        const double from = static_cast<double>(due + 60 * m), to = from + 60;
        const int before = launched.count();
        int seen = before;
        double last = -1;
        while (realtime_now() < to) {
            const int now_seen = launched.count();
            if (now_seen > seen) seen = now_seen, last = realtime_now() - from;
            std::this_thread::sleep_for(10ms);
        }
        std::printf("  %-22s minute %d: %5d runs started, the last %5.2f s into the minute\n", name.c_str(), m + 1,
                    seen - before, last);
    }
    std::printf("  %-22s service cpu over %d minutes: %.2f s\n", name.c_str(), minutes, cpu_seconds(pid) - cpu_before);
    stop_service(pid);
}

constexpr const char* BENCH_PASSWORD = "Bench 9%logon";

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int tasks = 0, logon_tasks = 100, runs = 3, every_minute = 0;
    std::string only;
    std::vector<std::pair<std::string, std::string>> programs{{"tarvosched", TARVOSCHED_PROGRAM}};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--tasks") == 0) tasks = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--logon-tasks") == 0) logon_tasks = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--baseline") == 0) programs.emplace_back("tarvosched base", argv[i + 1]);
        if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
        if (std::strcmp(argv[i], "--every-minute") == 0) every_minute = std::max(1, std::atoi(argv[i + 1]));
    }
    if (tasks == 0) tasks = every_minute ? 300 : 1000;
    const char* tmp = std::getenv("TMPDIR");
    std::string root = std::string(tmp ? tmp : "/tmp") + "/bench-due-XXXXXX";
    if (!mkdtemp(root.data())) return 1;
    chmod(root.c_str(), 0755);  // the logon kind's user starts its runs in it

    std::vector<Kind> kinds;
    if (only.empty() || only == "plain") kinds.push_back({"plain", 0, "", "", tasks});
    if (only.empty() || only == "password") kinds.push_back({"stored password", 0, "", "Stored 4$secret", tasks});
    std::unique_ptr<testsupport::ThrowawayUser> user;
    if (only.empty() || only == "logon") {
        setenv("TARVO_SOURCE_DIR", TARVO_SOURCE_DIR, 0);
        const std::string pam = testsupport::install_runas_pam_service();
        if (pam.empty())
            user = std::make_unique<testsupport::ThrowawayUser>(BENCH_PASSWORD, testsupport::AccountHash::system);
        if (!pam.empty() || !user->ok())
            std::printf("(no logon rows: %s)\n", !pam.empty() ? pam.c_str() : user->error().c_str());
        else
            kinds.push_back({"logon", 1, user->name(), BENCH_PASSWORD, logon_tasks});
    }

    if (every_minute) {
        for (const Kind& kind : kinds) {
            std::printf("%d tasks of /bin/true every minute, %s\n", kind.tasks, kind.name);
            for (const auto& [name, program] : programs) run_every_minute(name, program, root, kind, every_minute);
        }
        fs::remove_all(root);
        return 0;
    }
    for (const Kind& kind : kinds) {
        std::vector<std::vector<Sample>> samples(programs.size());
        for (int r = 0; r < runs; ++r)
            for (size_t p = 0; p < programs.size(); ++p)
                samples[p].push_back(run_service(programs[p].second, root, kind));
        std::printf("%d tasks of /bin/true due in the same second, %s; median of %d runs\n", kind.tasks, kind.name,
                    runs);
        std::printf("  %-22s %18s %18s %22s %16s\n", "", "all started after", "all ended after", "service cpu per run",
                    "store read in");
        for (size_t p = 0; p < programs.size(); ++p) {
            std::vector<double> started, ended, cpu, read;
            bool all = true;
            for (const Sample& s : samples[p]) {
                started.push_back(s.started), ended.push_back(s.ended), cpu.push_back(s.cpu_per_run_ms);
                read.push_back(s.read);
                all = all && s.started >= 0 && s.ended >= 0;
            }
            std::printf("  %-22s %16.2f s %16.2f s %19.2f ms %14.2f s%s\n", programs[p].first.c_str(),
                        bench::median(started), bench::median(ended), bench::median(cpu), bench::median(read),
                        all ? "" : "  (not all runs within 120 s!)");
        }
    }
    // The floor: the same starts with nothing scheduled.
    std::vector<double> floor;
    for (int r = 0; r < runs; ++r)
        floor.push_back(
            bench::run_process({"sh", "-c", "seq \"$0\" | xargs -P 32 -n 1 /bin/true", std::to_string(tasks)}).wall);
    std::printf("  %-22s %16.2f s\n", "xargs -P 32 /bin/true", bench::median(floor));
    // The floor of the logon kind: as many starts of /bin/true as its user by su (root's su checks no password, but
    // opens the user's PAM session as a logon does).
    if (user && user->ok() && (only.empty() || only == "logon")) {
        std::vector<double> su;
        for (int r = 0; r < runs; ++r)
            su.push_back(bench::run_process({"sh", "-c", "seq \"$0\" | xargs -P 32 -n 1 su \"$1\" -c /bin/true",
                                             std::to_string(logon_tasks), user->name()})
                             .wall);
        std::printf("  %-22s %16.2f s  (%d starts)\n", "xargs -P 32 su USER", bench::median(su), logon_tasks);
    }
    fs::remove_all(root);
    return 0;
}
