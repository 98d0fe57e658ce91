#include "scpsource/gui/window_sizes.h"

#include <sys/stat.h>

#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "scpsource/gui/gui_common.h"
#include "scpsource/gui/screen_fit.h"
#include "scpsource/panel/panel_verbs.h"

namespace panelgui {

namespace {

std::string settings_file() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    return panel::panel_settings_file(xdg != nullptr ? xdg : "", home != nullptr ? home : "");
}

std::unique_ptr<wxFileConfig> open_settings(const std::string& file) {
    return std::make_unique<wxFileConfig>("tarvoschedscp", wxString(), wx_text(file), wxString(),
                                          wxCONFIG_USE_LOCAL_FILE);
}

}  // namespace

wxSize gui_restore_size(wxTopLevelWindow* window, const char* name, const wxSize& first) {
    // The room around the client area that is known now (menus, tools, status line).
    const wxSize around = window->GetSize() - window->GetClientSize();
    wxSize client = first - around;
    bool maximized = false;
    const std::string file = settings_file();
    const wxLogNull quiet;  // a settings file that cannot be read is no reason for a message
    struct stat st {};
    if (!file.empty() && ::stat(file.c_str(), &st) == 0) {
        const std::unique_ptr<wxFileConfig> settings = open_settings(file);
        settings->SetPath(wxString("/") + name);
        const long width = settings->ReadLong("Width", 0);
        const long height = settings->ReadLong("Height", 0);
        if (width > 0) client.SetWidth(static_cast<int>(width));
        if (height > 0) client.SetHeight(static_cast<int>(height));
        maximized = settings->ReadBool("Maximized", false);
    }
    const wxSize wanted = client;
    client.DecToIfSpecified(gui_screen_room(window));
    client.IncTo(window->GetMinClientSize());
    window->SetClientSize(client);
    if (maximized) window->Maximize();
    return wanted;
}

void gui_remember_size(const wxTopLevelWindow* window, const char* name, const wxSize& wanted) {
    const std::string file = settings_file();
    if (file.empty() || window->IsIconized()) return;
    const wxLogNull quiet;  // nor one that cannot be written: the size is only a convenience
    ::mkdir(file.substr(0, file.rfind('/')).c_str(), 0700);  // the configuration folder, when it is not there yet
    const std::unique_ptr<wxFileConfig> settings = open_settings(file);
    settings->SetPath(wxString("/") + name);
    settings->Write("Maximized", window->IsMaximized());
    if (!window->IsMaximized()) {  // a maximised window keeps the size it comes back to
        const wxSize room = gui_screen_room(window);
        const wxSize client = window->GetClientSize();
        // A side that the screen cut: the window fills the screen that way (give or take the pixels
        // that the window manager and the desktop's scale round away), and was to be longer.
        // Such a side keeps what was kept for it before, or nothing (the window's first size then).
        constexpr int ROUNDING = 4;
        auto cut = [](int has, int most, int meant) { return has + ROUNDING >= most && meant > has; };
        if (!cut(client.GetWidth(), room.GetWidth(), wanted.GetWidth()))
            settings->Write("Width", static_cast<long>(client.GetWidth()));
        if (!cut(client.GetHeight(), room.GetHeight(), wanted.GetHeight()))
            settings->Write("Height", static_cast<long>(client.GetHeight()));
    }
    settings->Flush();
}

}  // namespace panelgui
