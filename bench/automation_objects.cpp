// Creating and releasing automation objects, as a client does it: each run is a process of its own that
// loads the library (dlopen, DllGetClassObject), creates one object and releases it, and then creates and
// releases 200 more in a row. Per run: the wall time and processor time of the first object (which also
// starts the process's socket managers), and the median wall time and the mean processor time of the others.
// No other program makes these objects: with --baseline LIB the same runs of another build of the library
// (say main's) take turns with ours, for a before and after in one run.
//   bench_automation_objects [--runs N] [--objects N] [--baseline LIBRARY]
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "comsource/tarvo_automation.h"
#include "platform/com/com_create.h"

namespace {

struct Sample {
    double first_wall_ms = 0, first_cpu_ms = 0;  // the first object of the process
    double wall_ms = 0, cpu_ms = 0;              // each further object: median wall, mean processor
};

double wall_now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// User and system time of this process, every thread.
double cpu_now_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec)) * 1e3 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

bool make_and_release(const std::string& library) {
    tarvo::ITarvoAutomation* object = nullptr;
    std::string error;
    if (com::FAILED(com::create_from_library(library, tarvo::CLSID_TarvoAutomation, tarvo::IID_ITarvoAutomation,
                                             reinterpret_cast<void**>(&object), &error))) {
        std::fprintf(stderr, "cannot create the object from %s: %s\n", library.c_str(), error.c_str());
        return false;
    }
    object->Release();
    return true;
}

// The child's side: the samples go to the pipe as one record.
int measure(const std::string& library, int objects, int out_fd) {
    Sample s;
    double wall = wall_now_ms(), cpu = cpu_now_ms();
    if (!make_and_release(library)) return 1;
    s.first_wall_ms = wall_now_ms() - wall;
    s.first_cpu_ms = cpu_now_ms() - cpu;
    std::vector<double> walls;
    cpu = cpu_now_ms();
    for (int i = 0; i < objects; ++i) {
        wall = wall_now_ms();
        if (!make_and_release(library)) return 1;
        walls.push_back(wall_now_ms() - wall);
    }
    s.cpu_ms = (cpu_now_ms() - cpu) / objects;
    s.wall_ms = bench::median(walls);
    return write(out_fd, &s, sizeof s) == static_cast<ssize_t>(sizeof s) ? 0 : 1;
}

bool run(const std::string& library, int objects, Sample& out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        _exit(measure(library, objects, fds[1]));
    }
    close(fds[1]);
    const bool got = read(fds[0], &out, sizeof out) == static_cast<ssize_t>(sizeof out);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5, objects = 200;
    std::vector<std::pair<std::string, std::string>> libraries{{"ours", TARVO_AUTOMATION_LIBRARY}};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--objects") == 0) objects = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--baseline") == 0) libraries.emplace_back("base", argv[i + 1]);
    }
    std::vector<std::vector<Sample>> samples(libraries.size());
    for (int r = 0; r < runs; ++r)
        for (size_t l = 0; l < libraries.size(); ++l) {
            Sample s;
            if (!run(libraries[l].second, objects, s)) {
                std::fprintf(stderr, "a run of %s failed\n", libraries[l].second.c_str());
                return 1;
            }
            samples[l].push_back(s);
        }
    std::printf("automation objects: create and release, %d runs of 1 + %d objects (medians of the runs)\n", runs,
                objects);
    std::printf("%-6s %16s %16s %18s %18s\n", "build", "first wall ms", "first cpu ms", "each wall ms", "each cpu ms");
    for (size_t l = 0; l < libraries.size(); ++l) {
        std::vector<double> fw, fc, w, c;
        for (const Sample& s : samples[l]) {
            fw.push_back(s.first_wall_ms), fc.push_back(s.first_cpu_ms);
            w.push_back(s.wall_ms), c.push_back(s.cpu_ms);
        }
        std::printf("%-6s %16.2f %16.2f %18.3f %18.3f\n", libraries[l].first.c_str(), bench::median(fw),
                    bench::median(fc), bench::median(w), bench::median(c));
    }
    return 0;
}
