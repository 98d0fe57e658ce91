#include "scpsource/gui/gui_common.h"

#include <sys/stat.h>

#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <algorithm>

namespace panelgui {

wxStaticBoxSizer* gui_wizard_page_group(wxWindow* page, const char* title, const char* text, int wrap, wxWindow** box) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* group = new wxStaticBoxSizer(wxVERTICAL, page, title);
    *box = group->GetStaticBox();
    wxFont bold = (*box)->GetFont();
    bold.MakeBold();
    (*box)->SetFont(bold);
    auto* intro = new wxStaticText(*box, wxID_STATIC, text);
    intro->Wrap(wrap);
    group->Add(intro, 0, wxALL, 5);
    top->Add(group, 1, wxEXPAND | wxALL, 2);
    page->SetSizer(top);
    return group;
}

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

void gui_info_box(wxWindow* parent, const std::string& caption, const std::string& text) {
    wxMessageDialog box(parent, wx_text(text), wx_text(caption), wxOK | wxICON_INFORMATION);
    box.ShowModal();
}

void gui_open_help_page(wxWindow* parent, const std::string& page) {
    struct stat st {};
    if (stat(page.c_str(), &st) != 0) {
        gui_error_box(parent, "Help not installed", "The help pages are not installed (" + page + ")");
        return;
    }
    wxLaunchDefaultBrowser(wx_text("file://" + page));
}

}  // namespace panelgui
