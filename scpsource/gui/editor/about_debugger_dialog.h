// The About box of the script development environment.
#pragma once

#include <wx/dialog.h>

namespace panelgui {

class AboutDebuggerDialog : public wxDialog {
public:
    explicit AboutDebuggerDialog(wxWindow* parent);
};

}  // namespace panelgui
