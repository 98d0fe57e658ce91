#include "scpsource/gui/time_picker.h"

#include <wx/sizer.h>

#include <ctime>

#include "scpsource/gui/gui_common.h"

wxDEFINE_EVENT(vlwxEVT_TIME_CHANGE, wxCommandEvent);

using panel::TimeKey;

namespace {

constexpr int SPIN_REST_RANGE = 1000;

}  // namespace

vlwxTimePickerTextCtrl::vlwxTimePickerTextCtrl(vlwxTimePickerCtrl* owner, const wxString& value)
    : wxTextCtrl(owner, wxID_ANY, value, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_TAB, wxDefaultValidator,
                 "text"),
      picker(owner) {
    SetMaxLength(panel::TIME_TEXT_LENGTH);
    Bind(wxEVT_KEY_DOWN, &vlwxTimePickerTextCtrl::OnKeyDown, this);
    Bind(wxEVT_CHAR, &vlwxTimePickerTextCtrl::OnChar, this);
    Bind(wxEVT_TEXT, &vlwxTimePickerTextCtrl::OnText, this);
    for (const auto& type : {wxEVT_LEFT_DOWN, wxEVT_MIDDLE_DOWN, wxEVT_RIGHT_DOWN})
        Bind(type, [this](wxMouseEvent& e) {
            Remember();
            e.Skip();
        });
    Remember();
}

void vlwxTimePickerTextCtrl::Apply(TimeKey key, char digit) {
    long from = 0;
    long to = 0;
    GetSelection(&from, &to);
    const std::string before = panelgui::std_text(GetValue());
    const panel::TimeEditResult r = panel::time_text_key(before, static_cast<int>(from), key, digit);
    if (r.text != before) ChangeValue(panelgui::wx_text(r.text));
    shown_ = GetValue();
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

namespace {

bool is_modifier_key(int code) {
    return code == WXK_SHIFT || code == WXK_CONTROL || code == WXK_ALT || code == WXK_RAW_CONTROL ||
           code == WXK_WINDOWS_LEFT || code == WXK_WINDOWS_RIGHT || code == WXK_WINDOWS_MENU || code == WXK_CAPITAL ||
           code == WXK_NUMLOCK || code == WXK_SCROLL;
}

}  // namespace

// Every key is handled here, at key-down: GTK's own text editing sees a key that is passed on
// (and inserts or deletes characters) before any character event arrives.
void vlwxTimePickerTextCtrl::OnKeyDown(wxKeyEvent& event) {
    Remember();
    const int code = event.GetKeyCode();
    // Keys with Alt or Ctrl, Enter and Escape belong to the dialog (its buttons and accelerators).
    if (event.AltDown() || event.ControlDown() || code == WXK_RETURN || code == WXK_NUMPAD_ENTER ||
        code == WXK_ESCAPE || is_modifier_key(code)) {
        event.Skip();
        return;
    }
    switch (code) {
        case WXK_TAB: Apply(event.ShiftDown() ? TimeKey::BackTab : TimeKey::Tab); return;
        case WXK_LEFT:
        case WXK_NUMPAD_LEFT: Apply(TimeKey::Left); return;
        case WXK_RIGHT:
        case WXK_NUMPAD_RIGHT: Apply(TimeKey::Right); return;
        case WXK_UP:
        case WXK_NUMPAD_UP: Apply(TimeKey::Up); return;
        case WXK_DOWN:
        case WXK_NUMPAD_DOWN: Apply(TimeKey::Down); return;
        default: break;
    }
    if (code >= WXK_NUMPAD0 && code <= WXK_NUMPAD9) {
        Apply(TimeKey::Digit, static_cast<char>('0' + (code - WXK_NUMPAD0)));
        return;
    }
    const int c = event.GetUnicodeKey() != WXK_NONE ? static_cast<int>(event.GetUnicodeKey()) : code;
    OnCharacter(c);  // the text never loses or gains a character by itself
}

// A character that arrives without its key-down (sent by another program).
void vlwxTimePickerTextCtrl::OnChar(wxKeyEvent& event) {
    const int c = event.GetUnicodeKey() != WXK_NONE ? static_cast<int>(event.GetUnicodeKey()) : event.GetKeyCode();
    if (event.AltDown() || event.ControlDown() || c == WXK_RETURN || c == WXK_ESCAPE) {
        event.Skip();
        return;
    }
    OnCharacter(c);
}

void vlwxTimePickerTextCtrl::OnCharacter(int c) {
    if (c >= '0' && c <= '9')
        Apply(TimeKey::Digit, static_cast<char>(c));
    else if (c == 'a' || c == 'A')
        Apply(TimeKey::LetterA);
    else if (c == 'p' || c == 'P')
        Apply(TimeKey::LetterP);
    else
        Apply(TimeKey::Other);
}

void vlwxTimePickerTextCtrl::Remember() {
    const wxString now = GetValue();
    if (panel::time_text_valid(panelgui::std_text(now))) shown_ = now;
}

// Cut, paste, a drop or the text's context menu change the text behind the keys' back: a change
// that leaves no time text is undone.
void vlwxTimePickerTextCtrl::OnText(wxCommandEvent& event) {
    if (panel::time_text_valid(panelgui::std_text(GetValue()))) {
        shown_ = GetValue();
        event.Skip();
        return;
    }
    long from = 0;
    long to = 0;
    GetSelection(&from, &to);
    ChangeValue(shown_);
    const panel::TimeField f = panel::time_field_at(static_cast<int>(from));
    SetSelection(f.from, f.to);
}

vlwxTimePickerCtrl::vlwxTimePickerCtrl(wxWindow* parent, wxWindowID id, const wxString& value) : wxPanel(parent, id) {
    text = new vlwxTimePickerTextCtrl(this, value);
    spin = new wxSpinButton(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_VERTICAL | wxSP_ARROW_KEYS,
                            "wxSpinButton");
    // The spin button's own value means nothing: it rests in the middle of its range, so that both
    // of its buttons can always be pressed (the time text itself wraps around).
    spin->SetRange(-SPIN_REST_RANGE, SPIN_REST_RANGE);
    spin->SetValue(0);
    spin->Bind(wxEVT_SPIN_UP, [this](wxSpinEvent&) { StepField(true); });
    spin->Bind(wxEVT_SPIN_DOWN, [this](wxSpinEvent&) { StepField(false); });
    // Wide enough for the whole time text and the caret behind it (GTK's default entry shows only
    // part of it, and a field just as wide as the text scrolls it to show the caret at its end);
    // the height stays the one GTK asks for once the field is styled.
    const int room = text->GetTextExtent("00:00:00 PM").GetWidth() + text->GetCharWidth();
    text->SetMinSize(wxSize(text->GetSizeFromTextSize(room).GetWidth(), -1));
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(text, 1, wxALIGN_CENTER_VERTICAL);
    row->Add(spin, 0, wxEXPAND | wxLEFT, 2);
    SetSizer(row);  // no fixed size: the panel asks for what its two controls ask for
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
    CallAfter([this] { spin->SetValue(0); });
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
