#include "scpsource/gui/focus_trace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/control.h>
#include <wx/event.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <cstdlib>
#include <string>

#include "base/file_object.h"
#include "scpsource/gui/gui_common.h"

namespace panelgui {

namespace {

// Tabs and line ends inside a label would split a record: they become spaces.
std::string one_field(const wxString& text) {
    std::string out = std_text(text);
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

class FocusTrace final : public wxEventFilter {
public:
    explicit FocusTrace(engine::FileObject file) : file_(std::move(file)), fd_(file_.fd) {
        wxEvtHandler::AddFilter(this);
    }
    ~FocusTrace() override { wxEvtHandler::RemoveFilter(this); }
    FocusTrace(const FocusTrace&) = delete;
    FocusTrace& operator=(const FocusTrace&) = delete;

    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() != wxEVT_SET_FOCUS) return Event_Skip;
        auto* control = dynamic_cast<wxWindow*>(event.GetEventObject());
        if (control == nullptr) return Event_Skip;
        const wxWindow* top = wxGetTopLevelParent(control);
        // A label as shown, without the marks of its mnemonic.
        const wxString label =
            control->GetLabel().empty() ? control->GetName() : wxControl::RemoveMnemonics(control->GetLabel());
        const std::string line = one_field(top != nullptr ? top->GetLabel() : wxString()) + "\t" +
                                 one_field(control->GetClassInfo()->GetClassName()) + "\t" + one_field(label) +
                                 "\n";
        // One write per record: a reader never sees half of one.
        if (write(fd_, line.data(), line.size()) < 0) return Event_Skip;
        return Event_Skip;
    }

private:
    engine::FileObject file_;
    int fd_;
};

}  // namespace

std::unique_ptr<wxEventFilter> gui_focus_trace_start() {
    const char* path = std::getenv("TARVO_FOCUS_TRACE");
    if (path == nullptr || *path == '\0') return nullptr;
    // Opened as every file the system writes (never through a link, never waiting on a FIFO, only a regular
    // file), and only a file of this account's own: no record goes into another account's file.
    engine::FileObject file;
    engine::file_init(file, path);
    struct stat st {};
    if (engine::file_open(file, engine::FILE_MODE_APPEND) != 0 || ::fstat(file.fd, &st) != 0 ||
        st.st_uid != ::geteuid())
        return nullptr;
    return std::make_unique<FocusTrace>(std::move(file));
}

}  // namespace panelgui
