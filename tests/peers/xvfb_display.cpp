#include "peers/xvfb_display.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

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
        if (process_.wait_ready([&] { return exists(socket); }, "open the display " + display_)) {
            std::remove(log_.c_str());
            return;
        }
        if (process_.running()) {  // it runs and never opened the display: another number would fare no better
            error_ = process_.error();
            process_.stop();
            return;
        }
        // it ended: it lost the race for this number to another test program; try the next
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
