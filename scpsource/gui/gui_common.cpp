#include "scpsource/gui/gui_common.h"

#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include <algorithm>

namespace panelgui {

void gui_dialog_ok(wxDialog& dialog) {
    if (dialog.IsModal()) dialog.EndModal(wxID_OK);
}

void gui_dialog_cancel(wxDialog& dialog) {
    if (dialog.IsModal()) dialog.EndModal(wxID_CANCEL);
}

void gui_fit_at_least(wxWindow* window, const wxSize& size) {
    window->Layout();
    window->Fit();
    const wxSize fitted = window->GetSize();
    const wxSize wanted(std::max(fitted.GetWidth(), size.GetWidth()), std::max(fitted.GetHeight(), size.GetHeight()));
    window->SetMinSize(wanted);
    window->SetSize(wanted);
    window->Layout();
}

void gui_error_box(wxWindow* parent, const std::string& caption, const std::string& text) {
    wxMessageDialog box(parent, wx_text(text), wx_text(caption), wxOK | wxICON_ERROR);
    box.ShowModal();
}

}  // namespace panelgui
