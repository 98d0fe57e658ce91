// The service as a program in the tests that start it: tarvosched in the foreground as a child process (under a
// limit of open descriptors when one is given), its data folder (on a small disk when the test fills it), and helpers
// that wait for its states and read what it wrote.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/secure_folder.h"
#include "sched_fixture.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace servicetest {

inline std::string program(const char* variable) {
    const char* p = getenv(variable);
    return p ? p : "";
}

inline std::string tarvosched() { return program("TARVOSCHED"); }
inline std::string tarvoftp() { return program("TARVOFTP"); }

inline bool wait_for(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// True while the process runs (it is neither gone nor a zombie).
inline bool running(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const std::string text = testsupport::file_exists(path) ? testsupport::read_file(path) : "";
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

// The lines of a file that tasks append to (none when it is not there yet).
inline std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    const std::string text = testsupport::file_exists(path) ? testsupport::read_file(path) : "";
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

inline std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Tasks that record the files they run on: task N is "watch N" and watches the folder FOLDER/inN (made here); each of
// its runs appends its file's FMEVENT_ABSFILE option to `done` as a line (recorded_line).
class FileRecorders {
public:
    FileRecorders(const std::string& folder, const std::string& done) : folder_(folder), done_(done) {}
    std::string folder_of(int task) const { return folder_ + "/in" + std::to_string(task); }
    // The line a run on the file at `path` appends.
    static std::string recorded_line(const std::string& path) { return "\"FMEVENT_ABSFILE=\"" + path + "\"\""; }
    void add(taskstore::TaskLists& lists, int tasks) const {
        taskstore::TaskDefinition def;
        def.program = "sh";
        def.run_as_user = 0;
        def.runner = 1;  // the folder-event options follow the arguments: $5 is FMEVENT_ABSFILE
        def.event_mask = taskstore::TRIG_ADD;
        def.arguments = "-c \"echo \\\"$5\\\" >> " + done_ + "\"";
        for (int task = 0; task < tasks; ++task) {
            ASSERT_EQ(mkdir(folder_of(task).c_str(), 0755), 0);
            def.name = "watch " + std::to_string(task);
            def.folder = folder_of(task);
            ASSERT_NE(taskstore::task_trig_add(&def, lists), nullptr);
        }
    }

private:
    std::string folder_, done_;
};

// The data folder on a small disk of its own, shared as an installation makes it, and its log on another that never
// fills (so that the test reads every line): ok() is false where no disk can be mounted (not root).
class SmallDataDisk {
public:
    explicit SmallDataDisk(const std::string& data) : disk_(3 * 1024 * 1024, data, 0700) {
        std::string error;
        if (!disk_.ok() || secure_folder_make_shared(data, &error) != 0) return;
        logs_ = std::make_unique<testsupport::SmallDisk>(1024 * 1024, data + "/logs", 0750);
    }
    bool ok() const { return logs_ && logs_->ok(); }
    testsupport::SmallDisk& disk() { return disk_; }

private:
    testsupport::SmallDisk disk_;
    std::unique_ptr<testsupport::SmallDisk> logs_;
};

// A data folder of its own for a tarvosched the test starts, and what its log says.
class ServiceProgramTest : public ServiceFolderTest {
protected:
    void SetUp() override {
        if (tarvosched().empty()) GTEST_SKIP() << "TARVOSCHED is not set";
        ServiceFolderTest::SetUp();
    }
    // The sum of the counts at the start of the log lines that hold the text ("[NOTE] 12 files ...").
    int counted(const std::string& text) const {
        const std::string log = log_text();
        int sum = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            const std::size_t tag = log.rfind("] ", at);
            if (tag != std::string::npos) sum += std::atoi(log.c_str() + tag + 2);
        }
        return sum;
    }
    int count(const std::string& text) const {
        const std::string log = log_text();
        int n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
};

// The service in the foreground, as a child process; with `descriptors`, under that limit of open descriptors.
class Foreground {
public:
    explicit Foreground(const std::string& log, rlim_t descriptors = 0) {
        pid_ = fork();
        if (pid_ == 0) {
            // A process group of its own, as a shell starts it: held by SIGSTOP in the group of a test runner
            // whose group has no parent in its session, it would get SIGHUP (its stop) as soon as any other
            // process of that group ended.
            setpgid(0, 0);
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = descriptors;  // the hard limit is kept: the test may raise it again
            if (descriptors > 0 && setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
            const std::string path = tarvosched();
            execl(path.c_str(), path.c_str(), "-debug", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Foreground() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait();
        }
    }
    void signal(int sig) { kill(pid_, sig); }
    pid_t pid() const { return pid_; }
    // True once every thread of the service is stopped (by SIGSTOP).
    bool stopped() const {
        const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
        DIR* dir = opendir(tasks.c_str());
        if (!dir) return false;
        bool all = true;
        while (const dirent* d = readdir(dir)) {
            if (d->d_name[0] == '.') continue;
            const std::string stat = testsupport::read_file(tasks + "/" + d->d_name + "/stat");
            const std::size_t end = stat.rfind(')');
            all = all && end != std::string::npos && stat.compare(end + 1, 3, " T ") == 0;
        }
        closedir(dir);
        return all;
    }
    int wait() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace servicetest
