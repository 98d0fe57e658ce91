#include "scpsource/gui/date_field.h"

#include <wx/calctrl.h>  // before the generic calendar, which builds on it
#include <wx/generic/calctrlg.h>
#include <wx/intl.h>
#include <wx/textctrl.h>

namespace panelgui {

namespace {

// The user's locale's way of writing a date, with the whole year.
wxString date_format() {
    wxString format = wxLocale::GetInfo(wxLOCALE_SHORT_DATE_FMT);
    if (format.empty()) format = "%m/%d/%Y";
    format.Replace("%y", "%Y");
    return format;
}

wxString date_text(const wxDateTime& date) { return date.IsValid() ? date.Format(date_format()) : wxString(); }

// A typed date: the whole text one date in the locale's way, else none.
wxDateTime typed_date(const wxString& text) {
    wxDateTime date;
    wxString::const_iterator end;
    if (!date.ParseFormat(text, date_format(), &end) || end != text.end()) return wxDateTime();
    return date.GetDateOnly();
}

}  // namespace

// The calendar is the toolkit's own drawn calendar, not GTK's: its clicks and keys are the
// program's to handle (GTK's calendar in a drop-down stays open on a click and gets no keys).
class DateCalendarPopup : public wxGenericCalendarCtrl, public wxComboPopup {
public:
    explicit DateCalendarPopup(DateField* field) : field_(field) {}

    bool Create(wxWindow* parent) override {
        if (!wxGenericCalendarCtrl::Create(parent, wxID_ANY, field_->GetDate(), wxPoint(0, 0), wxDefaultSize,
                                           wxCAL_SEQUENTIAL_MONTH_SELECTION | wxCAL_SHOW_HOLIDAYS | wxBORDER_SIMPLE))
            return false;
        Bind(wxEVT_LEFT_DOWN, &DateCalendarPopup::OnLeftDown, this);
        Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) { field_->OnKeyDown(event); });
        return true;
    }
    wxWindow* GetControl() override { return this; }
    wxString GetStringValue() const override { return date_text(field_->GetDate()); }
    void OnPopup() override {
        if (field_->GetDate().IsValid()) SetDate(field_->GetDate());
    }
    wxSize GetAdjustedSize(int min_width, int, int) override {
        wxSize size = GetBestSize();
        size.IncTo(wxSize(min_width, 0));
        return size;
    }

private:
    // A click on a day takes it; clicks elsewhere (the month's arrows) work as usual.
    void OnLeftDown(wxMouseEvent& event) {
        wxDateTime day;
        if (HitTest(event.GetPosition(), &day) == wxCAL_HITTEST_DAY && day.IsValid()) {
            SetDate(day);
            field_->TakeCalendarDay();
            return;
        }
        event.Skip();
    }
    DateField* field_;
};

DateField::DateField(wxWindow* parent, wxWindowID id)
    : wxComboCtrl(parent, id), date_(wxDateTime::Today()), popup_(new DateCalendarPopup(this)) {
    SetPopupControl(popup_);
    SetValue(date_text(date_));
    // Wide enough for the longest date with its drop-down button.
    SetMinSize(GetSizeFromTextSize(GetTextExtent(date_text(wxDateTime(28, wxDateTime::Dec, 2088))).GetWidth()));
    // The text takes the keyboard (a read-only drop-down has no keyboard focus on GTK: its keys
    // went to another field), and a date may also be typed; leaving the field shows the date taken.
    GetTextCtrl()->Bind(wxEVT_KEY_DOWN, &DateField::OnKeyDown, this);
    GetTextCtrl()->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
        SetDate(GetDate());
        event.Skip();
    });
}

wxDateTime DateField::GetDate() const {
    const wxDateTime typed = typed_date(GetValue());
    return typed.IsValid() ? typed : date_;
}

void DateField::SetDate(const wxDateTime& date) {
    if (!date.IsValid()) return;
    date_ = date.GetDateOnly();
    if (GetValue() != date_text(date_)) SetValue(date_text(date_));
}

wxGenericCalendarCtrl* DateField::Calendar() const { return popup_->IsCreated() ? popup_ : nullptr; }

void DateField::TakeCalendarDay() {
    SetDate(popup_->GetDate());
    Dismiss();
}

// The keys of the field and of its open calendar arrive here (the field's text keeps the keyboard
// while the calendar is open). Alt+Down, Alt+Up and F4 open the calendar; other keys of the closed
// field go on to its own handling.
void DateField::OnKeyDown(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (!IsPopupShown()) {
        date_ = GetDate();  // a typed date is where the calendar opens
        const bool alt_arrow = event.GetModifiers() == wxMOD_ALT && (key == WXK_DOWN || key == WXK_UP);
        if (alt_arrow || (key == WXK_F4 && !event.HasAnyModifiers()))
            ShowPopup();
        else
            event.Skip();
        return;
    }
    if (event.HasAnyModifiers()) {
        event.Skip();
        return;
    }
    wxDateTime day = popup_->GetDate();
    switch (key) {
        case WXK_LEFT: day -= wxDateSpan::Day(); break;
        case WXK_RIGHT: day += wxDateSpan::Day(); break;
        case WXK_UP: day -= wxDateSpan::Week(); break;
        case WXK_DOWN: day += wxDateSpan::Week(); break;
        case WXK_PAGEUP: day -= wxDateSpan::Month(); break;
        case WXK_PAGEDOWN: day += wxDateSpan::Month(); break;
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
        case WXK_SPACE: TakeCalendarDay(); return;
        case WXK_ESCAPE: Dismiss(); return;
        case WXK_TAB:
            Dismiss();
            event.Skip();
            return;
        default: return;  // no other key reaches the field under the calendar
    }
    popup_->SetDate(day);
}

}  // namespace panelgui
