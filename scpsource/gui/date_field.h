// The start date of the task wizard: the date as text with a drop-down calendar. One click on a
// day takes that day and closes the calendar. From the keyboard, the date may be typed in the
// locale's way (with the whole year), or Alt+Down, Alt+Up or F4 opens the calendar, where the
// arrow keys move by a day or a week, Page Up and Page Down by a month, Return or Space takes the
// day shown and Escape closes it without a change. A typed text that is no date leaves the date
// as it was.
#pragma once

#include <wx/combo.h>
#include <wx/datetime.h>

class wxGenericCalendarCtrl;

namespace panelgui {

class DateCalendarPopup;

class DateField : public wxComboCtrl {
public:
    DateField(wxWindow* parent, wxWindowID id);
    wxDateTime GetDate() const;
    void SetDate(const wxDateTime& date);
    // The calendar of the drop-down (null before it was first opened).
    wxGenericCalendarCtrl* Calendar() const;

private:
    friend class DateCalendarPopup;
    // Takes the day of the calendar and closes it.
    void TakeCalendarDay();
    void OnKeyDown(wxKeyEvent& event);
    wxDateTime date_;
    DateCalendarPopup* popup_;
};

}  // namespace panelgui
