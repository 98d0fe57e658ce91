#include "scpsource/gui/screen_fit.h"

#include <glib-object.h>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/wizard.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace panelgui {

wxRect gui_screen_area(const wxWindow* window) {
    const int shown = wxDisplay::GetFromWindow(window);
    return wxDisplay(shown == wxNOT_FOUND ? 0u : static_cast<unsigned>(shown)).GetClientArea();
}

wxSize gui_screen_room(const wxTopLevelWindow* window) {
    return gui_screen_area(window).GetSize() - (window->GetSize() - window->GetClientSize());
}

namespace {

constexpr const char* SCROLLED_NAME = "scrolledContent";

// Whether the sizer item is or holds a button (a row of the dialog's buttons).
bool holds_button(const wxSizerItem* item) {
    if (item->IsWindow()) return dynamic_cast<wxButton*>(item->GetWindow()) != nullptr;
    if (!item->IsSizer()) return false;
    for (const wxSizerItem* inner : item->GetSizer()->GetChildren())
        if (holds_button(inner)) return true;
    return false;
}

// The windows of the sizer item (of its sizers, all the way down).
void windows_of(const wxSizerItem* item, std::vector<wxWindow*>& out) {
    if (item->IsWindow()) out.push_back(item->GetWindow());
    if (item->IsSizer())
        for (const wxSizerItem* inner : item->GetSizer()->GetChildren()) windows_of(inner, out);
}

// The window that a group box shows as its title: the toolkit places it in the box's frame.
struct GroupTitle : wxStaticBox {
    static wxWindow* of(wxWindow* w) {
        auto* box = dynamic_cast<wxStaticBox*>(w);
        return box != nullptr ? box->*(&GroupTitle::m_labelWin) : nullptr;
    }
};

// The scrolled part of a window. The view follows the keyboard: the control that gets it is
// scrolled into view, the least that shows it whole (or its start, where it is larger than the
// view; the toolkit's own scrolling leaves such a control where it is). Not at once, as the
// toolkit would: GTK complains of scrolling while it gives the controls their sizes (as the window
// opens, the keyboard comes to its first control then).
class ContentScroll : public wxScrolledWindow {
public:
    ContentScroll(wxWindow* parent, const wxSize& size)
        : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, size,
                           wxTAB_TRAVERSAL | wxVSCROLL | wxHSCROLL | wxBORDER_NONE, SCROLLED_NAME) {
        // GTK's overlay scroll bars are drawn only while the pointer moves over them: a window cut to the
        // screen would show no sign of the controls below its edge. Scroll bars of their own room show it.
        g_object_set(G_OBJECT(GetHandle()), "overlay-scrolling", FALSE, nullptr);
        // Looked at once the events of the moment are handled: not every control tells its parent
        // that it got the keyboard (GTK's choice boxes do not).
        Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
            event.Skip();
            if (!IsShownOnScreen()) return;
            wxWindow* focus = FindFocus();
            if (focus == shown_) return;
            const bool first = !looked_;  // the control the window opens with: left where it is
            looked_ = true;
            shown_ = focus;
            if (!first) ShowFocus(focus);
        });
    }

protected:
    bool ShouldScrollToChildOnFocus(wxWindow*) override { return false; }

private:
    void ShowFocus(wxWindow* focus) {
        if (focus == nullptr || !IsShownOnScreen() || !IsDescendant(focus)) return;
        const wxRect at(ScreenToClient(focus->GetScreenPosition()), focus->GetSize());
        const wxSize view = GetClientSize();
        int unit_x = 0, unit_y = 0, x = 0, y = 0;
        GetScrollPixelsPerUnit(&unit_x, &unit_y);
        GetViewStart(&x, &y);
        // The scroll units to move by on one axis: to the control's end when it fits (rounded up),
        // else to its start (rounded down).
        auto step = [](int start, int length, int room, int unit) {
            if (unit <= 0 || (start >= 0 && start + length <= room)) return 0;
            const bool end = start > 0 && length <= room;
            const int pixels = end ? start + length - room : start;
            return pixels >= 0 ? (pixels + (end ? unit - 1 : 0)) / unit : -((-pixels + unit - 1) / unit);
        };
        const int dx = step(at.x, at.width, view.GetWidth(), unit_x);
        const int dy = step(at.y, at.height, view.GetHeight(), unit_y);
        if (dx != 0 || dy != 0) Scroll(x + dx, y + dy);
    }
    const wxWindow* shown_ = nullptr;  // the control that had the keyboard when last looked at (compared only)
    bool looked_ = false;
};

// Puts the first `count` items of the window's vertical sizer, and the windows they hold, into a
// scrolled window in their place; the items after them (the rows of buttons) stay where they are.
void scroll_content(wxWindow* window, std::size_t count) {
    wxSizer* top = window->GetSizer();
    std::vector<wxWindow*> kept;
    for (std::size_t i = count; i < top->GetItemCount(); ++i) windows_of(top->GetItem(i), kept);
    auto* scrolled = new ContentScroll(window, window->GetClientSize());
    // The windows first, so that every sizer finds its windows in the window it lays out.
    const wxWindowList children(window->GetChildren());
    std::vector<wxWindow*> titles;
    for (wxWindow* child : children)
        if (wxWindow* title = GroupTitle::of(child)) titles.push_back(title);
    for (wxWindow* child : children) {
        if (child == scrolled || child->IsTopLevel() || std::find(kept.begin(), kept.end(), child) != kept.end())
            continue;
        // A group box's title goes along with the box in the toolkit: it changes its owner only.
        if (std::find(titles.begin(), titles.end(), child) != titles.end())
            child->wxWindowBase::Reparent(scrolled);
        else
            child->Reparent(scrolled);
    }
    auto* content = new wxBoxSizer(wxVERTICAL);
    for (std::size_t i = 0; i < count; ++i) {
        const wxSizerItem* item = top->GetItem(std::size_t{0});
        const int proportion = item->GetProportion();
        const int flag = item->GetFlag();
        const int border = item->GetBorder();
        wxWindow* w = item->GetWindow();
        wxSizer* sizer = item->GetSizer();
        const wxSize spacer = item->GetMinSize();
        top->Detach(0);
        if (w != nullptr)
            content->Add(w, proportion, flag, border);
        else if (sizer != nullptr)
            content->Add(sizer, proportion, flag, border);
        else
            content->Add(spacer.GetWidth(), spacer.GetHeight(), proportion, flag, border);
    }
    // Made at the window's size to start from there; it may become as small as a few lines.
    scrolled->SetMinSize(wxSize(10 * window->GetCharWidth(), 3 * window->GetCharHeight()));
    scrolled->SetSizer(content);
    scrolled->SetScrollRate(10, 10);
    scrolled->FitInside();  // the content laid out at its own size from the start, however small the window
    top->Insert(0, scrolled, 1, wxEXPAND);
}

// Puts the content of a dialog that does not fit its screen into scrolled windows: a wizard's
// pages each, else everything before the dialog's last row of buttons (and the line above it).
void make_scrollable(wxTopLevelWindow* window) {
    if (window->GetSizer() == nullptr || wxWindow::FindWindowByName(SCROLLED_NAME, window) != nullptr) return;
    if (auto* wizard = dynamic_cast<wxWizard*>(window)) {
        for (const wxSizerItem* item : wizard->GetPageAreaSizer()->GetChildren())
            if (item->IsWindow() && item->GetWindow()->GetSizer() != nullptr)
                scroll_content(item->GetWindow(), item->GetWindow()->GetSizer()->GetItemCount());
        return;
    }
    if (dynamic_cast<wxDialog*>(window) == nullptr || dynamic_cast<wxBoxSizer*>(window->GetSizer()) == nullptr) return;
    // GTK gives a window that cannot be resized the size its content asks for at first, scroll bars
    // and all, before the toolkit's size: the user may make this one larger or smaller.
    g_object_set(G_OBJECT(window->GetHandle()), "resizable", TRUE, nullptr);
    const wxSizerItemList& items = window->GetSizer()->GetChildren();
    std::size_t count = items.size();
    while (count > 0 && holds_button(window->GetSizer()->GetItem(count - 1))) --count;
    while (count > 0 && window->GetSizer()->GetItem(count - 1)->IsWindow() &&
           dynamic_cast<wxStaticLine*>(window->GetSizer()->GetItem(count - 1)->GetWindow()) != nullptr)
        --count;
    if (count > 0) scroll_content(window, count);
}

// Makes `window` no larger than its screen (with the frame around the client area, as far as it is
// known), its content scrolling where it needs more room: true when the window was too large.
bool fit(wxTopLevelWindow* window) {
    if (window->IsMaximized() || window->IsIconized()) return false;
    const wxSize room = gui_screen_room(window);
    // What the content needs, not the window's size: the toolkit may have cut that to the screen.
    const wxSize need = window->GetSizer() != nullptr ? window->GetSizer()->GetMinSize() : wxSize(0, 0);
    const wxSize client = window->GetClientSize();
    const bool too_small = need.GetWidth() > room.GetWidth() || need.GetHeight() > room.GetHeight();
    if (!too_small && client.GetWidth() <= room.GetWidth() && client.GetHeight() <= room.GetHeight()) return false;
    if (too_small) make_scrollable(window);
    wxSize fitting = client;
    // Content that scrolls up and down keeps its width beside the scroll bar, where the screen has the room.
    if (need.GetHeight() > room.GetHeight() && wxWindow::FindWindowByName(SCROLLED_NAME, window) != nullptr)
        fitting.IncTo(wxSize(need.GetWidth() + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, window), 0));
    fitting.DecTo(room);
    wxSize least = window->GetMinClientSize();
    least.DecTo(fitting);
    window->SetMinClientSize(least);
    window->SetClientSize(fitting);
    window->Layout();
    return true;
}

// Fits the shown `window` to its screen and, when it was too large or `place` holds, moves it onto
// the screen.
void keep_on_screen(wxTopLevelWindow* window, bool place) {
    if (!window->IsShown() || !(fit(window) || place)) return;
    const wxRect area = gui_screen_area(window);
    const wxRect at = window->GetScreenRect();
    if (area.Contains(at)) return;
    window->Move(std::clamp(at.GetX(), area.GetX(), std::max(area.GetX(), area.GetRight() + 1 - at.GetWidth())),
                 std::clamp(at.GetY(), area.GetY(), std::max(area.GetY(), area.GetBottom() + 1 - at.GetHeight())));
}

}  // namespace

void gui_fit_screen(wxTopLevelWindow* window) {
    // The toolkit takes a screen less than 640 units wide for a handheld's and lays wizards out
    // for one (a wizard is then not even sized to its pages): the panel runs on desktops.
    if (wxSystemSettings::GetScreenType() <= wxSYS_SCREEN_PDA) wxSystemSettings::SetScreenType(wxSYS_SCREEN_SMALL);
    // Before the toolkit lays the window out on the screen (with the frame that a window of its
    // kind had before: the toolkit allocates the controls' sizes as it shows the window): now, or
    // for a wizard once it is laid out for its first page; and again once the window is there.
    fit(window);
    if (dynamic_cast<wxWizard*>(window) != nullptr)
        window->Bind(wxEVT_WIZARD_PAGE_SHOWN, [window](wxWizardEvent& event) {
            event.Skip();
            fit(window);
        });
    window->Bind(wxEVT_SHOW, [window](wxShowEvent& event) {
        event.Skip();
        if (event.IsShown()) window->CallAfter([window] { keep_on_screen(window, true); });
    });
    // The window manager's frame comes after the window, and makes it larger: a window placed on the
    // screen before its frame was known is placed again once the frame changes, as it may then stick out.
    auto frame = std::make_shared<wxSize>(window->GetSize() - window->GetClientSize());
    window->Bind(wxEVT_SIZE, [window, frame](wxSizeEvent& event) {
        event.Skip();
        window->CallAfter([window, frame] {
            const wxSize now = window->GetSize() - window->GetClientSize();
            const bool framed_anew = now != *frame;
            *frame = now;
            keep_on_screen(window, framed_anew);
        });
    });
}

}  // namespace panelgui
