// What the control panel's windows share: the dialog end handlers, the error box, the
// caption-only style, and the conversion of texts between the task records (UTF-8 bytes) and
// the toolkit.
#pragma once

#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/string.h>

#include <memory>
#include <string>

namespace panelgui {

// A title bar without system menu and close box (a window manager may still offer a close; it
// arrives as the Cancel command).
constexpr long CAPTION_ONLY = wxCAPTION;

inline wxString wx_text(const std::string& text) { return wxString::FromUTF8(text.c_str(), text.size()); }
inline std::string std_text(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.ToUTF8();
    return std::string(utf8.data(), utf8.length());
}

// The shared Save/OK and Cancel handlers: end a modal dialog with wxID_OK or wxID_CANCEL.
void gui_dialog_ok(wxDialog& dialog);
void gui_dialog_cancel(wxDialog& dialog);

// Sizes a dialog to its sizer's needs, but never below `size` (the fixed sizes of the dialogs are
// their smallest sizes: GTK's fonts and buttons may need more room), and never beyond the screen
// (gui_fit_screen). Both are client sizes, so the result does not depend on when the window
// manager reports its decorations.
void gui_fit_at_least(wxDialog* window, const wxSize& size);

// Ends the layout of a small dialog made of one group box: the group into `top`, a line, OK (the default
// button, so Return in a field is OK) and Cancel at the right; sets the sizer, fits the dialog to at least
// `size` (gui_fit_at_least) and binds Cancel. The dialog binds OK itself.
void gui_finish_ok_cancel_dialog(wxDialog& dialog, wxBoxSizer* top, wxSizer* group, const wxSize& size);

// The size of a text field that is `pixels` wide in the usual font (of about ten points) and as
// many characters wide in a larger font of `parent` (its fields take its font): the text a field
// holds is never cut by a large font. The height is the toolkit's.
wxSize gui_field_size(const wxWindow* parent, int pixels);

// A group box whose title is bold while the controls inside keep the normal font.
wxStaticBoxSizer* gui_group_box(wxWindow* parent, const wxString& title, int orient = wxVERTICAL);

// The height of a report list that shows its header and `rows` rows without scrolling.
int gui_list_height(wxWindow* list, int rows);

// The box of a wizard page: a vertical sizer set on the page holding a group box (gui_group_box),
// whose first line is the page's description wrapped at `wrap` pixels. *box is the static
// box, the parent of the page's controls; they go into the returned sizer.
wxStaticBoxSizer* gui_wizard_page_group(wxWindow* page, const char* title, const char* text, int wrap, wxWindow** box);

// A modal error box: the caption, one sentence, an OK button and the error icon. The box is at
// least as wide as its caption, so that the window manager shows the whole caption, and its text
// is wrapped to a readable width.
void gui_error_box(wxWindow* parent, const std::string& caption, const std::string& text);
// The box that gui_error_box shows, not yet shown.
std::unique_ptr<wxMessageDialogBase> gui_new_error_box(wxWindow* parent, const std::string& caption,
                                                      const std::string& text);

// A modal information box: the caption, the text, an OK button and the information icon.
void gui_info_box(wxWindow* parent, const std::string& caption, const std::string& text);

// Opens an installed help page in the desktop's browser; a page that is not installed, or no
// browser to show it, is reported with the page's path.
void gui_open_help_page(wxWindow* parent, const std::string& page);

}  // namespace panelgui
