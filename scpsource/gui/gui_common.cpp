#include "scpsource/gui/gui_common.h"

#include <sys/stat.h>

#include <wx/msgdlg.h>  // before the generic box, which builds on it
#include <wx/button.h>
#include <wx/generic/msgdlgg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include <algorithm>
#include <memory>

#include "scpsource/gui/desktop_open.h"
#include "scpsource/gui/screen_fit.h"

namespace panelgui {

wxStaticBoxSizer* gui_wizard_page_group(wxWindow* page, const char* title, const char* text, int wrap, wxWindow** box) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    wxStaticBoxSizer* group = gui_group_box(page, title);
    *box = group->GetStaticBox();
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

namespace {

// The client size for the content of `window`, never below `size`, nor beyond the screen (less the
// frame around the client area, as far as it is known).
wxSize fitting_size(wxWindow* window, const wxSize& size) {
    wxSize wanted = window->GetSizer()->ComputeFittingClientSize(window);
    wanted.IncTo(size);
    wanted.DecTo(gui_screen_area(window).GetSize() - (window->GetSize() - window->GetClientSize()));
    return wanted;
}

}  // namespace

void gui_fit_at_least(wxDialog* window, const wxSize& size) {
    const wxSize wanted = fitting_size(window, size);
    // wxGTK gives a window that cannot be resized the client size it recorded at its last change
    // of size; a size equal to the one from construction is no change and would leave no record
    // (a window of 1x1 pixels). One step over it makes the final size a change in every case.
    window->SetClientSize(wanted + wxSize(1, 1));
    window->SetMinClientSize(wanted);
    window->SetClientSize(wanted);
    window->Layout();
    // GTK knows the final sizes of some controls (text fields in the theme's font) only once the
    // window is on the screen: the window grows then when its content needs more (a window that
    // was made larger than its content needs keeps its size).
    window->Bind(wxEVT_SHOW, [window, size](wxShowEvent& event) {
        event.Skip();
        if (!event.IsShown()) return;
        window->CallAfter([window, size] {
            const wxSize now = fitting_size(window, size);
            if (now == window->GetMinClientSize()) return;
            window->SetMinClientSize(now);
            wxSize client = window->GetClientSize();
            client.IncTo(now);
            window->SetClientSize(client);
            window->Layout();
        });
    });
    gui_fit_screen(window);
}

void gui_finish_ok_cancel_dialog(wxDialog& dialog, wxBoxSizer* top, wxSizer* group, const wxSize& size) {
    top->Add(group, 1, wxEXPAND | wxALL, 5);
    top->Add(new wxStaticLine(&dialog), 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(&dialog, wxID_OK);
    ok->SetDefault();
    buttons->Add(ok, 0, wxALL, 5);
    buttons->Add(new wxButton(&dialog, wxID_CANCEL), 0, wxALL, 5);
    top->Add(buttons, 0, wxALIGN_RIGHT);
    dialog.SetSizer(top);
    gui_fit_at_least(&dialog, size);
    dialog.Bind(
        wxEVT_BUTTON, [&dialog](wxCommandEvent&) { gui_dialog_cancel(dialog); }, wxID_CANCEL);
}

wxSize gui_field_size(const wxWindow* parent, int pixels) {
    // The average character width of the usual font, for which the fields' widths were chosen.
    constexpr int USUAL_CHAR_WIDTH = 8;
    return wxSize(std::max(pixels, pixels * parent->GetCharWidth() / USUAL_CHAR_WIDTH), -1);
}

wxStaticBoxSizer* gui_group_box(wxWindow* parent, const wxString& title, int orient) {
    auto* label = new wxStaticText(parent, wxID_ANY, title);
    wxFont bold = label->GetFont();
    bold.MakeBold();
    label->SetFont(bold);
    return new wxStaticBoxSizer(new wxStaticBox(parent, wxID_ANY, label), orient);
}

int gui_list_height(wxWindow* list, int rows) {
    // A GTK tree view row is the text's height and a few pixels of padding; the header is one more.
    const int row = list->GetCharHeight() + 10;
    return row * (rows + 1) + 6;
}

namespace {

// The width of the text of a message box, in average characters.
constexpr int READABLE_CHARS = 60;

// A message box at least as wide as its caption, so that the window manager does not cut the
// caption of a box with a short sentence, and no wider than a readable line (the toolkit's own box
// puts each line of the text on one line, however long).
class CaptionWideBox : public wxGenericMessageDialog {
public:
    CaptionWideBox(wxWindow* parent, const wxString& text, const wxString& caption)
        : wxGenericMessageDialog(parent, text, caption, wxOK | wxICON_ERROR) {}

protected:
    // Called once the box has its text: the place to wrap it.
    void AddMessageDialogDetails(wxSizer* sizer) override {
        for (wxWindow* child : GetChildren())
            if (auto* line = dynamic_cast<wxStaticText*>(child)) line->Wrap(READABLE_CHARS * GetCharWidth());
        wxFont bold = GetFont();
        bold.MakeBold();
        // Room for the window manager's icon and margins beside the caption.
        constexpr int FRAME_ROOM = 96;
        int width = 0;
        int height = 0;
        GetTextExtent(GetTitle(), &width, &height, nullptr, nullptr, &bold);
        sizer->Add(width * 6 / 5 + FRAME_ROOM, 0);
    }
};

}  // namespace

std::unique_ptr<wxMessageDialogBase> gui_new_error_box(wxWindow* parent, const std::string& caption,
                                                      const std::string& text) {
    return std::make_unique<CaptionWideBox>(parent, wx_text(text), wx_text(caption));
}

void gui_error_box(wxWindow* parent, const std::string& caption, const std::string& text) {
    gui_new_error_box(parent, caption, text)->ShowModal();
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
    wxWeakRef<wxWindow> owner(parent);  // the box has no parent once the window is gone
    gui_launch_opener(page, [owner, page](const OpenFailure& failure) {
        const std::string why =
            failure.no_application ? "no web browser was found (" + failure.reason + ")" : failure.reason;
        gui_error_box(owner.get(), "Help not opened",
                      "The help page could not be shown: " + why + ". The page is " + page + ".");
    });
}

}  // namespace panelgui
