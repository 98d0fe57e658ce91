/*
 * Builds the About box as one vertical column: a bold title, two plain lines, a blank block
 * between two rules and an OK button. OK and the close box end the dialog through the same call.
 */
#include "scpsource/gui/editor/about_debugger_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "scpsource/gui/gui_common.h"

namespace panelgui {

AboutDebuggerDialog::AboutDebuggerDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "About Tarvo FTP Script Debugger", wxDefaultPosition, wxSize(390, 300), CAPTION_ONLY,
               "About_Tarvo_FTP_Script_Debugger") {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // Adds one centred row. The font is changed before the label joins the sizer, so the layout
    // measures the bold text.
    auto text = [&](const char* line, bool bold) {
        auto* label = new wxStaticText(this, wxID_STATIC, line);
        if (bold) {
            wxFont font = label->GetFont();
            font.MakeBold();
            label->SetFont(font);
        }
        sizer->Add(label, 0, wxALIGN_CENTER | wxALL, 3);
    };
    text("Tarvo FTP Script Development Environment", true);
    text("FTP Script Debugger for Linux", false);
    text("Version 7.02", false);
    sizer->Add(new wxStaticLine(this), 0, wxEXPAND | wxALL, 5);
    // Five rows without text, the first in the bold font, keep the space between the two rules
    // open.
    for (int i = 0; i < 5; ++i) text("", i == 0);
    sizer->Add(new wxStaticLine(this), 0, wxEXPAND | wxALL, 5);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxButton(this, wxID_OK), 0, wxALL, 5);
    sizer->Add(row, 0, wxALIGN_CENTER);
    SetSizer(sizer);
    gui_fit_at_least(this, wxSize(390, 300));
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { gui_dialog_ok(*this); }, wxID_OK);
    // A window manager may offer a close box anyway: it ends the box as OK does.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { gui_dialog_ok(*this); });
}

}  // namespace panelgui
