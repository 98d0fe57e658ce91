#include "scpsource/gui/focus_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/event.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <cstdlib>
#include <string>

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
    explicit FocusTrace(int fd) : fd_(fd) { wxEvtHandler::AddFilter(this); }
    ~FocusTrace() override {
        wxEvtHandler::RemoveFilter(this);
        close(fd_);
    }
    FocusTrace(const FocusTrace&) = delete;
    FocusTrace& operator=(const FocusTrace&) = delete;

    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() != wxEVT_SET_FOCUS) return Event_Skip;
        auto* control = dynamic_cast<wxWindow*>(event.GetEventObject());
        if (control == nullptr) return Event_Skip;
        const wxWindow* top = wxGetTopLevelParent(control);
        const wxString label = control->GetLabel().empty() ? control->GetName() : control->GetLabel();
        const std::string line = one_field(top != nullptr ? top->GetLabel() : wxString()) + "\t" +
                                 one_field(control->GetClassInfo()->GetClassName()) + "\t" + one_field(label) +
                                 "\n";
        // One write per record: a reader never sees half of one.
        if (write(fd_, line.data(), line.size()) < 0) return Event_Skip;
        return Event_Skip;
    }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<wxEventFilter> gui_focus_trace_start() {
    const char* path = std::getenv("TARVO_FOCUS_TRACE");
    if (path == nullptr || *path == '\0') return nullptr;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    return std::make_unique<FocusTrace>(fd);
}

}  // namespace panelgui
