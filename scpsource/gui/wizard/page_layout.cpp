/*
 * Builds the labelled rows, lists, fields and buttons that make up the wizard's pages, so that
 * spacing and limits are the same on each page. The windows made here belong to the parent passed
 * in, so callers can keep plain pointers and need not delete them.
 */
#include "scpsource/gui/wizard/page_layout.h"

#include <wx/button.h>

#include "scpsource/gui/gui_common.h"

namespace wizardui {

wxBoxSizer* row(wxWindow* parent, const char* label, wxWindow* control, std::initializer_list<wxWindow*> after) {
    auto* r = new wxBoxSizer(wxHORIZONTAL);
    // A null label leaves the text out; an empty string would still add a control and its gap.
    if (label != nullptr) r->Add(new wxStaticText(parent, wxID_STATIC, label), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 3);
    r->Add(control, 1, wxALIGN_CENTER_VERTICAL);
    for (wxWindow* w : after) r->Add(w, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
    return r;
}

wxChoice* choice(wxWindow* parent, std::initializer_list<const char*> items, wxWindowID id) {
    auto* c = new wxChoice(parent, id);
    for (const char* item : items) c->Append(item);
    // The caller passes at least one item, so that index 0 exists.
    c->SetSelection(0);
    return c;
}

wxTextCtrl* field(wxWindow* parent, int width, bool masked) {
    return new wxTextCtrl(parent, wxID_ANY, wxString(), wxDefaultPosition, panelgui::gui_field_size(parent, width),
                          masked ? wxTE_PASSWORD : 0);
}

wxSpinCtrl* port_spin(wxWindow* parent, int value) {
    return new wxSpinCtrl(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 1, 65535,
                          value);
}

wxButton* browse(wxWindow* parent, wxWindowID id) {
    return new wxButton(parent, id, "Browse...");
}

}  // namespace wizardui
