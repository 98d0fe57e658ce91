// The time-of-day control of the task wizard: a text that always shows "hh:mm:ss AM" and a spin
// button. One field is edited at a time with digits, the arrow keys, Tab and the spin button
// (panel/time_text.h holds the rules); free typing is not possible.
#pragma once

#include <wx/event.h>
#include <wx/panel.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>

#include <string>

#include "scpsource/panel/time_text.h"

// Sent (a command event, so it travels to the parents) after each change, with the whole time
// text as its string.
wxDECLARE_EVENT(vlwxEVT_TIME_CHANGE, wxCommandEvent);

class vlwxTimePickerCtrl;

class vlwxTimePickerTextCtrl : public wxTextCtrl {
public:
    vlwxTimePickerTextCtrl(vlwxTimePickerCtrl* owner, const wxString& value);
    // Applies one key or spin step to the field under the caret.
    void Apply(panel::TimeKey key, char digit = '0');

private:
    void OnKeyDown(wxKeyEvent& event);
    void OnChar(wxKeyEvent& event);
    void OnCharacter(int c);
    void OnText(wxCommandEvent& event);
    // Keeps the text as it is now, when it is a time text, to undo foreign changes with.
    void Remember();
    vlwxTimePickerCtrl* picker;
    wxString shown_ = "12:00:00 AM";
};

class vlwxTimePickerCtrl : public wxPanel {
public:
    vlwxTimePickerCtrl(wxWindow* parent, wxWindowID id, const wxString& value);
    // The current local time as time text.
    static wxString NowText();
    // Up (true) or down on the field under the caret, as the spin button does.
    void StepField(bool up);
    bool Enable(bool enable = true) override;
    bool Show(bool show = true) override;

    vlwxTimePickerTextCtrl* text;
    wxSpinButton* spin;
};
