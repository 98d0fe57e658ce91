#include "scpsource/gui/time_picker.h"

#include <wx/sizer.h>

#include <ctime>

#include "scpsource/gui/gui_common.h"

wxDEFINE_EVENT(vlwxEVT_TIME_CHANGE, wxCommandEvent);

using panel::TimeKey;

vlwxTimePickerTextCtrl::vlwxTimePickerTextCtrl(vlwxTimePickerCtrl* owner, const wxString& value)
    : wxTextCtrl(owner, wxID_ANY, value, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_TAB, wxDefaultValidator,
                 "text"),
      picker(owner) {
    SetMaxLength(panel::TIME_TEXT_LENGTH);
    Bind(wxEVT_KEY_DOWN, &vlwxTimePickerTextCtrl::OnKeyDown, this);
    Bind(wxEVT_CHAR, &vlwxTimePickerTextCtrl::OnChar, this);
}

void vlwxTimePickerTextCtrl::Apply(TimeKey key, char digit) {
    long from = 0;
    long to = 0;
    GetSelection(&from, &to);
    const std::string before = panelgui::std_text(GetValue());
    const panel::TimeEditResult r = panel::time_text_key(before, static_cast<int>(from), key, digit);
    if (r.text != before) ChangeValue(panelgui::wx_text(r.text));
    if (r.skip) {
        Navigate(key == TimeKey::BackTab ? wxNavigationKeyEvent::IsBackward : wxNavigationKeyEvent::IsForward);
        return;
    }
    SetSelection(r.select_from, r.select_to);
    wxCommandEvent changed(vlwxEVT_TIME_CHANGE, picker->GetId());
    changed.SetEventObject(picker);
    changed.SetString(GetValue());
    picker->GetEventHandler()->ProcessEvent(changed);
}

void vlwxTimePickerTextCtrl::OnKeyDown(wxKeyEvent& event) {
    // Keys with Alt or Ctrl, Enter and Escape belong to the dialog (its buttons and accelerators).
    if (event.AltDown() || event.ControlDown() || event.GetKeyCode() == WXK_RETURN ||
        event.GetKeyCode() == WXK_NUMPAD_ENTER || event.GetKeyCode() == WXK_ESCAPE) {
        event.Skip();
        return;
    }
    switch (event.GetKeyCode()) {
        case WXK_TAB: Apply(event.ShiftDown() ? TimeKey::BackTab : TimeKey::Tab); return;
        case WXK_LEFT:
        case WXK_NUMPAD_LEFT: Apply(TimeKey::Left); return;
        case WXK_RIGHT:
        case WXK_NUMPAD_RIGHT: Apply(TimeKey::Right); return;
        case WXK_UP:
        case WXK_NUMPAD_UP: Apply(TimeKey::Up); return;
        case WXK_DOWN:
        case WXK_NUMPAD_DOWN: Apply(TimeKey::Down); return;
        case WXK_BACK:
        case WXK_DELETE:
        case WXK_NUMPAD_DELETE: Apply(TimeKey::Other); return;  // the text never loses characters
        default: event.Skip();                                  // characters arrive as wxEVT_CHAR
    }
}

void vlwxTimePickerTextCtrl::OnChar(wxKeyEvent& event) {
    if (event.AltDown() || event.ControlDown()) {
        event.Skip();
        return;
    }
    const int c = event.GetUnicodeKey() != WXK_NONE ? static_cast<int>(event.GetUnicodeKey()) : event.GetKeyCode();
    if (c >= '0' && c <= '9')
        Apply(TimeKey::Digit, static_cast<char>(c));
    else if (c == 'a' || c == 'A')
        Apply(TimeKey::LetterA);
    else if (c == 'p' || c == 'P')
        Apply(TimeKey::LetterP);
    else if (c == WXK_RETURN || c == WXK_ESCAPE)
        event.Skip();
    else
        Apply(TimeKey::Other);
}

vlwxTimePickerCtrl::vlwxTimePickerCtrl(wxWindow* parent, wxWindowID id, const wxString& value) : wxPanel(parent, id) {
    text = new vlwxTimePickerTextCtrl(this, value);
    spin = new wxSpinButton(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_VERTICAL | wxSP_ARROW_KEYS,
                            "wxSpinButton");
    spin->Bind(wxEVT_SPIN_UP, [this](wxSpinEvent&) { StepField(true); });
    spin->Bind(wxEVT_SPIN_DOWN, [this](wxSpinEvent&) { StepField(false); });
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(text, 1, wxALIGN_CENTER_VERTICAL);
    row->Add(spin, 0, wxEXPAND | wxLEFT, 2);
    SetSizerAndFit(row);
}

wxString vlwxTimePickerCtrl::NowText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return panelgui::wx_text(panel::time_text_from_24h(local.tm_hour, local.tm_min, local.tm_sec));
}

void vlwxTimePickerCtrl::StepField(bool up) {
    // GTK selects the whole text when it gets the focus: the field under the caret is the one
    // before that.
    long from = 0;
    long to = 0;
    text->GetSelection(&from, &to);
    text->SetFocus();
    text->SetSelection(from, to);
    text->Apply(up ? TimeKey::Up : TimeKey::Down);
}

bool vlwxTimePickerCtrl::Enable(bool enable) {
    wxPanel::Enable(enable);
    text->Enable(enable);
    spin->Enable(enable);
    return true;
}

bool vlwxTimePickerCtrl::Show(bool show) {
    wxPanel::Show(show);
    text->Show(show);
    spin->Show(show);
    return true;
}
