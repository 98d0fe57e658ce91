#include "scpsource/gui/desktop_open.h"

#include <wx/process.h>
#include <wx/utils.h>

#include <cstdlib>
#include <utility>

#include "scpsource/panel/panel_verbs.h"

namespace panelgui {

namespace {

// xdg-open's exit status when it found no application for the file.
constexpr int XDG_NO_TOOL = 3;

// Reports, once xdg-open has ended, that it could not open the file.
class OpenerProcess : public wxProcess {
public:
    explicit OpenerProcess(std::function<void(const OpenFailure&)> failed) : failed_(std::move(failed)) {}
    void OnTerminate(int, int status) override {
        if (status != 0 && failed_) {
            if (status == XDG_NO_TOOL)
                failed_({true, "the desktop has no application for this kind of file"});
            else
                failed_({false, "the desktop opener xdg-open failed (exit status " + std::to_string(status) + ")"});
        }
        delete this;
    }

private:
    std::function<void(const OpenFailure&)> failed_;
};

}  // namespace

void gui_launch_opener(const std::string& path, std::function<void(const OpenFailure&)> failed) {
    const char* env = std::getenv("PATH");
    const std::string opener = panel::panel_find_program("xdg-open", env != nullptr ? env : "");
    if (opener.empty()) {
        if (failed) failed({true, "no desktop opener (xdg-open) is installed"});
        return;
    }
    // The texts of the arguments live in `opener` and `path` until wxExecute has started the
    // program.
    const char* argv[] = {opener.c_str(), path.c_str(), nullptr};
    auto* process = new OpenerProcess(failed);
    if (wxExecute(argv, wxEXEC_ASYNC, process) <= 0) {
        delete process;
        if (failed) failed({false, "the desktop opener " + opener + " could not be started"});
    }
}

}  // namespace panelgui
