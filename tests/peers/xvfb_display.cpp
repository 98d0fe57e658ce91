#include "peers/xvfb_display.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/temp_dir.h"

namespace peers {

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

XvfbDisplay::XvfbDisplay(const std::string& size) {
    const std::string xvfb = find_program("Xvfb");
    if (xvfb.empty()) {
        error_ = "Xvfb is not installed (package xvfb)";
        return;
    }
    // Display numbers from 100 up, spread by the process id, so that test programs running at
    // the same time rarely try the same one; a number whose lock file exists is taken.
    const int base = 100 + static_cast<int>(getpid() % 400);
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int n = base + attempt * 7;
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (exists("/tmp/.X" + std::to_string(n) + "-lock") || exists(socket)) continue;
        display_ = ":" + std::to_string(n);
        log_ = "/tmp/tarvo-xvfb-" + std::to_string(getpid()) + "-" + std::to_string(n) + ".log";
        // No key repeat ("-r"): a driver descheduled between a key's press and its release on a busy
        // machine would otherwise type the key twice.
        if (!process_.start({xvfb, display_, "-screen", "0", size + "x24", "-nolisten", "tcp", "-noreset", "-r"},
                            "/", log_)) {
            error_ = process_.error();
            return;
        }
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < limit && process_.running() && !exists(socket))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (process_.running() && exists(socket)) {
            std::remove(log_.c_str());
            return;
        }
        process_.stop();  // lost the race for this number: try the next
    }
    error_ = "Xvfb did not start on any free display (log: " + log_ + ")";
}

XvfbDisplay::~XvfbDisplay() { process_.stop(); }

bool XvfbDisplay::screenshot(const std::string& png_path) const {
    int status = -1;
    testsupport::run_output({"import", "-display", display_, "-window", "root", png_path}, &status);
    return status == 0 && exists(png_path);
}

}  // namespace peers
