// Small layout helpers of the script wizard's pages.
#pragma once

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <initializer_list>

namespace wizardui {

// A row: the label (when given), the control, and further windows after it.
wxBoxSizer* row(wxWindow* parent, const char* label, wxWindow* control, std::initializer_list<wxWindow*> after = {});
// A read-only list with its choices, the first selected.
wxChoice* choice(wxWindow* parent, std::initializer_list<const char*> items, wxWindowID id = wxID_ANY);
// A text field (password style when `masked`).
wxTextCtrl* field(wxWindow* parent, int width = -1, bool masked = false);
// A port number 1..65535.
wxSpinCtrl* port_spin(wxWindow* parent, int value);
// A "Browse..." button.
wxButton* browse(wxWindow* parent, wxWindowID id);

// The ids of the buttons and lists the wizard handles.
enum {
    ID_BROWSE_SCRIPT_FOLDER = 10022,
    ID_SYNC_INCLUDE_ADD = 10025,
    ID_BACKUP_REMOVE_LIST = 10048,
    ID_BROWSE_FIRST = 10049,
    ID_BROWSE_DOWNLOAD_LOCAL = 10049,
    ID_BROWSE_UPLOAD_LOCAL = 10050,
    ID_BROWSE_SYNC_SOURCE = 10051,
    ID_BROWSE_SYNC_DEST = 10052,
    ID_BROWSE_BACKUP_SOURCE = 10053,
    ID_BROWSE_BACKUP_DEST = 10054,
    ID_BROWSE_PD_COPY = 10055,
    ID_BROWSE_PD_MOVE = 10056,
    ID_BROWSE_PD_PROGRAM = 10057,
    ID_BROWSE_PU_COPY = 10058,
    ID_BROWSE_PU_MOVE = 10059,
    ID_BROWSE_PU_PROGRAM = 10060,
    ID_BROWSE_PRIVATE_KEY = 10061,
    ID_BROWSE_CLIENT_CERT = 10062,
    ID_BROWSE_COMPARE_SOURCE = 10063,
    ID_BROWSE_COMPARE_DEST = 10064,
    ID_BROWSE_LAST = 10064,
    ID_ENCRYPTION_TYPE = 10065,
    ID_UPLOAD_TASK = 10066,
    ID_DOWNLOAD_TASK = 10067,
    ID_SYNC_TASK = 10068,
    ID_BACKUP_TASK = 10069,
    ID_COMPARE_TASK = 10070,
    ID_EMPTY_SCRIPT = 10071,
};

}  // namespace wizardui
