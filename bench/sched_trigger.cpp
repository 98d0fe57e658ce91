// The scheduler service under load, run as users start it (tarvosched -debug) on a data folder of
// its own, with a small recording program as every task's program (it appends the moment it
// started and the file it was given to a record file):
//   - 1,000 files dropped into a watched folder at once: from the last file closed to the last
//     run started, side by side with inotifywait -m driving the same program (incron's way), when
//     inotifywait is installed;
//   - 32 tasks due in the same second: from the start of that second to the last run started;
//   - the service's processor time for a chain of 1,500 folders made one at a time in the watched folder,
//     until the run of a file at its bottom started;
//   - the service's processor time while it idles for 60 seconds (a watched folder and a task
//     due next year);
//   - as the floor of the burst, the same program started as many times by xargs -P 32, with no
//     watching at all: on a busy or virtual machine starting processes is what takes the time;
//   - a start with many folder events waiting (15,000: a one-at-a-time task's runs held back, then a
//     kill): from the start to the first run, and the lines the start wrote to the service log;
//   - a full disk (the data folder on a full 3 MB tmpfs; needs root): 10 tasks every 10 seconds and files dropped
//     into a watched folder, the service killed 2 seconds after each round of runs has ended and started again: the
//     runs that happened twice, those that never happened, and the due times of the scheduled tasks that had a run;
//   - a large burst: 20,000 files written at once into one watched folder (more than the kernel's queue of changes
//     holds): from the first file written to the last run started, and the longest pause between two runs.
//     With TARVOSCHED_EARLIER naming the tarvosched of another build, the large burst runs with it too, beside.
//   bench_sched_trigger [files, default 1000] [idle seconds, default 60] [waiting events, default 15000]
//                       [rounds of the full disk, default 4] [large burst, default 20000]
//   bench_sched_trigger --large [files, default 20000]: the large burst alone
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "taskstore/command_line.h"
#include "taskstore/store_context.h"
#include "taskstore/store_file.h"

namespace {

using namespace std::chrono_literals;

double realtime_now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string self_path() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The recording program: "<seconds since 1970> <what>" appended in one write.
int record(const char* file, int argc, char** argv) {
    const double now = realtime_now();
    std::string what = "-";
    for (int i = 0; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-set") == 0 && std::strstr(argv[i + 1], "FMEVENT_FILE=")) what = argv[i + 1];
    if (argc > 0 && what == "-") what = argv[argc - 1];
    char line[4300];
    const int n = std::snprintf(line, sizeof line, "%.6f %s\n", now, what.c_str());
    const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, line, static_cast<size_t>(n)) != n) return 1;
    close(fd);
    return 0;
}

std::vector<double> recorded(const std::string& file) {
    std::vector<double> times;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) times.push_back(std::atof(line.c_str()));
    return times;
}

bool wait_records(const std::string& file, size_t count, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (recorded(file).size() < count) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Runs a program in the background (its output to a file); the pid.
pid_t start(const std::vector<std::string>& argv, const std::string& log) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        setpgid(0, 0);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid, int sig = SIGINT) {
    kill(pid, sig);
    int status;
    waitpid(pid, &status, 0);
}

void stop_group(pid_t pid) {
    kill(-pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
}

// User and system time of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; rest >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) {
            stime = std::atol(field.c_str());
            break;
        }
    }
    return utime + stime;
}

void save_store(const taskstore::TaskLists& lists) {
    taskstore::StoreContext store;
    std::string error;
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

// Writes the files into the folder as fast as it can; the moment the last was closed.
double drop_files(const std::string& folder, int files) {
    for (int i = 0; i < files; ++i) {
        const std::string path = folder + "/file" + std::to_string(i) + ".dat";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, "payload\n", 8) != 8) std::perror(path.c_str());
        close(fd);
    }
    return realtime_now();
}

std::string stamp_at(time_t t) {
    tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

void report_burst(const char* who, const std::string& record_file, double since, int files,
                  const char* since_what = "the last file was closed") {
    const std::vector<double> times = recorded(record_file);
    if (static_cast<int>(times.size()) < files) {
        std::printf("%-32s %d of %d runs started within the limit\n", who, static_cast<int>(times.size()), files);
        return;
    }
    const double last = *std::max_element(times.begin(), times.end());
    std::printf("%-32s last run started %.3f s after %s (%d runs)\n", who, last - since, since_what, files);
}

int log_lines(const std::string& data) {
    std::ifstream in(data + "/logs/tarvosched.log");
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

// The events of the journal of folder events that name one of the folder's files (E records).
int journal_events(const std::string& data) {
    std::ifstream in(data + "/state/tarvosched.events");
    int events = 0;
    for (std::string line; std::getline(in, line);) events += line.rfind("E\t", 0) == 0 ? 1 : 0;
    return events;
}

// A start of the service with `events` folder events waiting: a one-at-a-time task whose first run is held back
// takes in that many files, the service is killed, and the next start is timed until its first run.
void waiting_start(const std::string& root, const std::string& tarvosched, const std::string& recorder, int events) {
    const std::string data = root + "/data-waiting", watched = root + "/waiting", hold = root + "/hold",
                      records = root + "/records-waiting";
    mkdir(data.c_str(), 0700);
    mkdir(watched.c_str(), 0755);
    setenv("TARVO_DATA_DIR", data.c_str(), 1);
    taskstore::TaskLists lists;
    taskstore::TaskDefinition def;
    def.name = "waiting";
    def.program = "sh";
    def.arguments = "-c \"while [ -e " + taskstore::cmdline_quote(hold) + " ]; do sleep 0.05; done; exec " +
                    taskstore::cmdline_quote(recorder) + " --record " + taskstore::cmdline_quote(records) + " run\"";
    def.run_as_user = 0;
    def.one_at_a_time = 1;
    def.folder = watched;
    def.event_mask = taskstore::TRIG_ADD;
    taskstore::task_trig_add(&def, lists);
    save_store(lists);
    std::ofstream(hold) << "";
    std::printf("== tarvosched: a start with %d folder events waiting\n", events);
    pid_t service = start({tarvosched, "-debug"}, root + "/service-waiting.txt");
    std::this_thread::sleep_for(1s);
    drop_files(watched, events);
    const auto end = std::chrono::steady_clock::now() + 300s;
    while (journal_events(data) < events && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(200ms);
    stop(service, SIGKILL);
    std::remove(hold.c_str());
    const int lines_before = log_lines(data);
    const double started = realtime_now();
    service = start({tarvosched, "-debug"}, root + "/service-waiting2.txt");
    if (!wait_records(records, 1, 300s)) {
        std::printf("%-32s no run started within 300 s\n", "tarvosched");
    } else {
        std::printf("%-32s first run started %.3f s after the start; the start wrote %d log lines\n", "tarvosched",
                    recorded(records).front() - started, log_lines(data) - lines_before);
    }
    stop(service);
}

// The records of a file: "<seconds> <what>" lines as (what, seconds).
std::vector<std::pair<std::string, double>> records_of(const std::string& file) {
    std::vector<std::pair<std::string, double>> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        if (space != std::string::npos) out.emplace_back(line.substr(space + 1), std::atof(line.c_str()));
    }
    return out;
}

// The file a folder event's run recorded ("FMEVENT_FILE=<name>", quoted as the run was given it), or the record as it
// is when it is none.
std::string file_of(const std::string& what) {
    const std::string key = "FMEVENT_FILE=";
    const std::size_t at = what.find(key);
    if (at == std::string::npos) return what;
    std::string name;
    for (const char c : what.substr(at + key.size()))
        if (c != '"') name += c;
    return name;
}

// The data folder on a full disk, scheduled and folder runs, a kill after each round of runs: runs twice and runs lost
// (the events that wait for room on the disk run once it is emptied at the end).
void full_disk_kills(const std::string& root, const std::string& tarvosched, const std::string& recorder, int rounds) {
    constexpr int TASKS = 10, FILES = 20, PERIOD = 10;
    const std::string data = root + "/data-full", watched = root + "/watched-full", records = root + "/records-full";
    mkdir(data.c_str(), 0700);
    mkdir(watched.c_str(), 0755);
    std::printf(
        "== tarvosched: a full disk, %d tasks every %d s and %d files a round, a kill after each of %d rounds\n", TASKS,
        PERIOD, FILES, rounds);
    if (mount("tmpfs", data.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=3145728,mode=0700") != 0) {
        std::printf("%-32s a tmpfs cannot be mounted here (not root?): left out\n", "tarvosched");
        return;
    }
    setenv("TARVO_DATA_DIR", data.c_str(), 1);
    taskstore::TaskLists lists;
    taskstore::TaskDefinition def;
    def.program = taskstore::cmdline_quote(recorder);
    def.run_as_user = 0;
    def.one_at_a_time = 0;
    def.name = "files";
    def.arguments = "--record " + taskstore::cmdline_quote(records);
    def.folder = watched;
    def.event_mask = taskstore::TRIG_ADD;
    taskstore::task_trig_add(&def, lists);
    const time_t first = time(nullptr) + 3;
    const std::string at = stamp_at(first);
    auto field = [&](int pos, int len) { return std::stoi(at.substr(pos, len)); };
    for (int i = 0; i < TASKS; ++i) {
        def.name = "every " + std::to_string(i);
        def.arguments = "--record " + taskstore::cmdline_quote(records) + " task" + std::to_string(i);
        taskstore::task_sched_add(lists, field(0, 4), field(4, 2), field(6, 2), field(8, 2), field(10, 2), field(12, 2),
                                  1, PERIOD, taskstore::SCHED_UNIT_SECOND, &def);
    }
    save_store(lists);
    pid_t service = start({tarvosched, "-debug"}, root + "/service-full.txt");
    std::this_thread::sleep_for(1s);
    {
        // Every block of the disk taken.
        std::ofstream filler(data + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        for (int i = 0; i < 1024 && filler.write(block.data(), block.size()); ++i) {}
    }
    int dropped = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < FILES; ++i, ++dropped) {
            const std::string path = watched + "/round" + std::to_string(dropped) + ".dat";
            std::ofstream(path) << "payload\n";
        }
        // The round's runs have ended once the scheduled ones of its period and the files are recorded.
        wait_records(records, static_cast<size_t>(TASKS * (round + 1) + dropped), 60s);
        std::this_thread::sleep_for(2s);
        stop(service, SIGKILL);
        service = start({tarvosched, "-debug"}, root + "/service-full.txt");
    }
    // The disk is emptied: the events that waited for room run now. A file that has not run by then is lost.
    unlink((data + "/filler").c_str());
    std::map<std::string, std::vector<double>> runs;
    const auto read_runs = [&] {
        runs.clear();
        for (const auto& [what, when] : records_of(records)) runs[file_of(what)].push_back(when);
    };
    const auto files_ran = [&] {
        for (int i = 0; i < dropped; ++i)
            if (!runs.count("round" + std::to_string(i) + ".dat")) return false;
        return true;
    };
    const auto until = std::chrono::steady_clock::now() + 60s;
    for (read_runs(); !files_ran() && std::chrono::steady_clock::now() < until; read_runs())
        std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(std::chrono::seconds(PERIOD));
    const double ended = realtime_now();
    stop(service);
    read_runs();
    // The due times of each task until the end, and those that had a run (by the grid, whatever its lateness).
    int slots = 0, slots_ran = 0;
    for (int i = 0; i < TASKS; ++i) {
        std::set<long> ran;
        for (double t : runs["task" + std::to_string(i)])
            ran.insert(static_cast<long>(std::floor((t - static_cast<double>(first)) / PERIOD)));
        slots += static_cast<int>((ended - static_cast<double>(first)) / PERIOD) + 1;
        slots_ran += static_cast<int>(ran.size());
    }
    int twice = 0, lost = 0;
    for (int i = 0; i < dropped; ++i) {
        const auto it = runs.find("round" + std::to_string(i) + ".dat");
        const int n = it == runs.end() ? 0 : static_cast<int>(it->second.size());
        twice += std::max(n - 1, 0);
        lost += n == 0 ? 1 : 0;
    }
    // A task that ran twice in one period (a run closer than half of it to the one before).
    for (int i = 0; i < TASKS; ++i) {
        std::vector<double>& times = runs["task" + std::to_string(i)];
        std::sort(times.begin(), times.end());
        for (size_t k = 1; k < times.size(); ++k) twice += times[k] - times[k - 1] < PERIOD / 2.0 ? 1 : 0;
        lost += times.size() < static_cast<size_t>(rounds) ? rounds - static_cast<int>(times.size()) : 0;
    }
    std::printf("%-32s %d runs twice, %d runs lost (%d files, %d scheduled rounds)\n", "tarvosched", twice, lost,
                dropped, rounds);
    std::printf("%-32s %d of %d due times of the scheduled tasks ran\n", "", slots_ran, slots);
    umount2(data.c_str(), MNT_DETACH);
}

// A burst larger than the kernel's queue of changes into one watched folder: the time from the first file written to
// the last run started, and the longest pause between two runs (from the first file written to the first run, then
// between runs in the order they started).
void large_burst(const std::string& root, const std::string& tarvosched, const std::string& recorder, int files,
                 const std::string& who, const std::string& tag) {
    const std::string data = root + "/data-" + tag, watched = root + "/watched-" + tag,
                      records = root + "/records-" + tag;
    mkdir(data.c_str(), 0700);
    mkdir(watched.c_str(), 0755);
    setenv("TARVO_DATA_DIR", data.c_str(), 1);
    taskstore::TaskLists lists;
    taskstore::TaskDefinition def;
    def.name = "large";
    def.program = taskstore::cmdline_quote(recorder);
    def.arguments = "--record " + taskstore::cmdline_quote(records);
    def.run_as_user = 0;
    def.one_at_a_time = 0;
    def.folder = watched;
    def.event_mask = taskstore::TRIG_ADD;
    taskstore::task_trig_add(&def, lists);
    save_store(lists);
    const pid_t service = start({tarvosched, "-debug"}, root + "/service-" + tag + ".txt");
    std::this_thread::sleep_for(1s);
    const double began = realtime_now();
    const double closed = drop_files(watched, files);
    if (!wait_records(records, static_cast<size_t>(files), 900s)) {
        std::printf("%-32s %zu of %d runs started within 900 s\n", who.c_str(), recorded(records).size(), files);
    } else {
        std::vector<double> times = recorded(records);
        std::sort(times.begin(), times.end());
        double pause = times.front() - began, pause_at = began;
        for (size_t i = 1; i < times.size(); ++i)
            if (times[i] - times[i - 1] > pause) {
                pause = times[i] - times[i - 1];
                pause_at = times[i - 1];
            }
        std::printf(
            "%-32s last run started %.3f s after the first file was written (the last was closed at %.3f s); "
            "longest pause between runs %.3f s, from %.3f s\n",
            who.c_str(), times.back() - began, closed - began, pause, pause_at - began);
    }
    stop(service);
}

// The large burst with this build's tarvosched, and with the one TARVOSCHED_EARLIER names beside it.
void large_bursts(const std::string& root, const std::string& tarvosched, const std::string& recorder, int files) {
    std::printf("== tarvosched: %d files written at once into one watched folder\n", files);
    large_burst(root, tarvosched, recorder, files, "tarvosched", "large");
    if (const char* earlier = std::getenv("TARVOSCHED_EARLIER"); earlier && *earlier)
        large_burst(root, earlier, recorder, files, "tarvosched (TARVOSCHED_EARLIER)", "large-earlier");
}

std::string temp_root() {
    const char* tmp = std::getenv("TMPDIR");
    std::string root = std::string(tmp ? tmp : "/tmp") + "/bench-sched-XXXXXX";
    if (!mkdtemp(root.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return root;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--record") == 0) return record(argv[2], argc - 3, argv + 3);
    if (argc > 1 && std::strcmp(argv[1], "--large") == 0) {
        const std::string root = temp_root();
        large_bursts(root, TARVOSCHED_PROGRAM, self_path(), argc > 2 ? std::atoi(argv[2]) : 20000);
        std::filesystem::remove_all(root);
        return 0;
    }
    const int files = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int idle_seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const int waiting = argc > 3 ? std::atoi(argv[3]) : 15000;
    const int full_disk_rounds = argc > 4 ? std::atoi(argv[4]) : 4;
    const int large = argc > 5 ? std::atoi(argv[5]) : 20000;
    const std::string tarvosched = TARVOSCHED_PROGRAM, recorder = self_path();

    const std::string root = temp_root();
    const std::string data = root + "/data", watched = root + "/watched", records = root + "/records";
    mkdir(data.c_str(), 0700);
    mkdir(watched.c_str(), 0755);
    setenv("TARVO_DATA_DIR", data.c_str(), 1);

    // The store: one watched folder, 32 tasks due in the same second (a few seconds from now),
    // and one task due next year.
    const time_t due = time(nullptr) + 6;
    taskstore::TaskLists lists;
    taskstore::TaskDefinition def;
    def.program = taskstore::cmdline_quote(recorder);
    def.run_as_user = 0;
    def.one_at_a_time = 0;
    def.name = "burst";
    def.arguments = "--record " + taskstore::cmdline_quote(records + "-service");
    def.folder = watched;
    def.event_mask = taskstore::TRIG_ADD;
    taskstore::task_trig_add(&def, lists);
    const std::string at = stamp_at(due), later = stamp_at(due + 366 * 86400);
    auto field = [](const std::string& s, int pos, int len) { return std::stoi(s.substr(pos, len)); };
    for (int i = 0; i < 32; ++i) {
        def.name = "due " + std::to_string(i);
        def.arguments = "--record " + taskstore::cmdline_quote(records + "-due") + " task" + std::to_string(i);
        taskstore::task_sched_add(lists, field(at, 0, 4), field(at, 4, 2), field(at, 6, 2), field(at, 8, 2),
                                  field(at, 10, 2), field(at, 12, 2), 0, 0, taskstore::SCHED_UNIT_DAY, &def);
    }
    def.name = "next year";
    taskstore::task_sched_add(lists, field(later, 0, 4), field(later, 4, 2), field(later, 6, 2), field(later, 8, 2),
                              field(later, 10, 2), field(later, 12, 2), 0, 0, taskstore::SCHED_UNIT_DAY, &def);
    save_store(lists);

    std::printf("== tarvosched: %d files dropped at once, 32 tasks due in one second, %d s idle\n", files,
                idle_seconds);
    const pid_t service = start({tarvosched, "-debug"}, root + "/service.txt");
    std::this_thread::sleep_for(1s);

    // 32 tasks due in the same second.
    if (!wait_records(records + "-due", 32, 30s)) std::printf("the 32 due tasks did not all start\n");
    const std::vector<double> due_times = recorded(records + "-due");
    if (!due_times.empty()) {
        const double last = *std::max_element(due_times.begin(), due_times.end());
        std::printf("%-32s last of %zu runs started %.3f s after the start of their second\n", "tarvosched",
                    due_times.size(), last - static_cast<double>(due));
    }

    // The burst.
    const long burst_before = cpu_ticks(service);
    const double closed = drop_files(watched, files);
    wait_records(records + "-service", static_cast<size_t>(files), 120s);
    report_burst("tarvosched", records + "-service", closed, files);
    std::printf("%-32s %.2f s of processor time of the service itself for the burst\n", "",
                static_cast<double>(cpu_ticks(service) - burst_before) / static_cast<double>(sysconf(_SC_CLK_TCK)));

    // A chain of folders made one at a time, then a file at its bottom: each new folder is entered from the one
    // that holds it, so the service's time grows with the depth, not with its square.
    constexpr int CHAIN_DEPTH = 1500;
    const long chain_before = cpu_ticks(service);
    int level = open(watched.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < CHAIN_DEPTH && level >= 0; ++i) {
        if (mkdirat(level, "d", 0755) != 0) std::perror("mkdirat");
        const int next = openat(level, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(level);
        level = next;
    }
    const int bottom = level < 0 ? -1 : openat(level, "bottom.dat", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (bottom < 0 || write(bottom, "payload\n", 8) != 8) std::perror("bottom.dat");
    close(bottom);
    close(level);
    if (wait_records(records + "-service", static_cast<size_t>(files) + 1, 120s))
        std::printf("%-32s %.2f s of processor time of the service for a chain of %d folders made one at a time\n",
                    "tarvosched",
                    static_cast<double>(cpu_ticks(service) - chain_before) / static_cast<double>(sysconf(_SC_CLK_TCK)),
                    CHAIN_DEPTH);
    else
        std::printf("the file at the bottom of a chain of %d folders did not run\n", CHAIN_DEPTH);

    // Idle.
    std::this_thread::sleep_for(2s);
    const long before = cpu_ticks(service);
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const long after = cpu_ticks(service);
    std::printf(
        "%-32s %.4f %% of one processor while idle for %d s (%ld clock ticks)\n", "tarvosched",
        100.0 * static_cast<double>(after - before) / (static_cast<double>(sysconf(_SC_CLK_TCK)) * idle_seconds),
        idle_seconds, after - before);
    stop(service);

    // The same burst, with inotifywait -m starting the recording program for every file.
    if (bench::on_path("inotifywait")) {
        const std::string peer_folder = root + "/peer";
        mkdir(peer_folder.c_str(), 0755);
        const std::string script = "inotifywait -m -q -r -e close_write -e moved_to --format '%w%f' " +
                                   taskstore::cmdline_quote(peer_folder) +
                                   " | while IFS= read -r f; do \"$0\" --record \"$1\" \"$f\" & done";
        const pid_t peer = start({"sh", "-c", script, recorder, records + "-inotifywait"}, root + "/peer.txt");
        std::this_thread::sleep_for(1s);
        const double peer_closed = drop_files(peer_folder, files);
        wait_records(records + "-inotifywait", static_cast<size_t>(files), 120s);
        report_burst("inotifywait -m | sh", records + "-inotifywait", peer_closed, files);
        stop_group(peer);
    } else {
        std::printf("inotifywait is not installed: no comparison\n");
    }
    // The floor: the same program started as often, 32 at a time, by xargs (no watching at all).
    if (bench::on_path("xargs")) {
        std::string list;
        for (int i = 0; i < files; ++i) list += "file" + std::to_string(i) + ".dat\n";
        std::ofstream(root + "/names") << list;
        const double begin = realtime_now();
        const pid_t xargs = start({"sh", "-c", "xargs -P 32 -I{} \"$0\" --record \"$1\" {} < \"$2\"", recorder,
                                   records + "-xargs", root + "/names"},
                                  root + "/xargs.txt");
        int status;
        waitpid(xargs, &status, 0);
        report_burst("xargs -P 32 (no watching)", records + "-xargs", begin, files, "it began");
    }
    waiting_start(root, tarvosched, recorder, waiting);
    large_bursts(root, tarvosched, recorder, large);
    full_disk_kills(root, tarvosched, recorder, full_disk_rounds);
    std::filesystem::remove_all(root);
    return 0;
}
