#include "scpsource/gui/debugger/script_debugger.h"

#include <wx/msgdlg.h>
#include <wx/textctrl.h>

namespace panelgui {

namespace {

// Until the debugger is in, its commands say so.
class NoDebugger : public ScriptDebugger {
public:
    explicit NoDebugger(wxWindow* frame) : frame_(frame) {}
    wxWindow* create_log_view(wxWindow* parent) override {
        return new wxTextCtrl(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY);
    }
    wxWindow* create_watch_view(wxWindow* parent) override {
        return new wxTextCtrl(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY);
    }
    void command(int) override {
        wxMessageDialog box(frame_, "The debugger is not available yet in this version.", "Not available yet",
                            wxOK | wxICON_INFORMATION);
        box.ShowModal();
    }
    bool enabled(int id) const override { return id != ID_DEBUG_BREAK && id != ID_DEBUG_CONTINUE; }
    bool running() const override { return false; }
    bool stop_for_close(std::function<void()>) override { return true; }

private:
    wxWindow* frame_;
};

}  // namespace

std::unique_ptr<ScriptDebugger> ScriptDebugger::create(wxWindow* frame, ScriptDebugHost&) {
    return std::make_unique<NoDebugger>(frame);
}

}  // namespace panelgui
