// A terminal for the tests of the interactive shell: a tmux server of the test's own, whose one pane runs an
// interactive /bin/sh in a folder; keys are typed with send-keys and the screen is read with capture-pane, as
// a person would type and read.
#pragma once
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace consoletest {

class TmuxScreen {
public:
    // Starts the server and the pane's shell in `cwd`; ok() tells whether it runs.
    explicit TmuxScreen(const std::string& cwd)
        : socket_("tarvo-shell-" + std::to_string(getpid()) + "-" + std::to_string(++count())) {
        int status = -1;
        tmux({"new-session", "-d", "-s", "t", "-x", "150", "-y", "50", "-c", cwd, "env PS1='$ ' /bin/sh"}, &status);
        ok_ = status == 0 && wait_for("$ ");
    }
    ~TmuxScreen() { tmux({"kill-server"}); }
    TmuxScreen(const TmuxScreen&) = delete;
    TmuxScreen& operator=(const TmuxScreen&) = delete;

    bool ok() const { return ok_; }
    // Types the text (literally) and, unless told otherwise, Enter.
    void type(const std::string& text, bool enter = true) {
        if (!text.empty()) tmux({"send-keys", "-t", "t", "-l", text});
        if (enter) key("Enter");
    }
    // A named key: "Enter", "C-c", "C-d".
    void key(const std::string& name) { tmux({"send-keys", "-t", "t", name}); }
    // The whole screen and its history, lines joined where the terminal wrapped them.
    std::string screen() { return tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "t"}); }
    // Waits until `text` occurs on the screen at least `times` times (10 s at most).
    bool wait_for(const std::string& text, int times = 1) {
        for (int i = 0; i < 200; ++i) {
            if (occurrences(screen(), text) >= times) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    static int occurrences(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
        return n;
    }

private:
    static int& count() {
        static int n = 0;
        return n;
    }
    std::string tmux(std::vector<std::string> args, int* status = nullptr) {
        args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
        return testsupport::run_output(args, status);
    }
    std::string socket_;
    bool ok_ = false;
};

}  // namespace consoletest
