#include "scpsource/gui/tab_order.h"

#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include <vector>

namespace panelgui {

namespace {

// The windows of `sizer` in the order it draws them (a group's box before its contents).
void drawn_windows(wxSizer* sizer, std::vector<wxWindow*>& out) {
    if (auto* group = dynamic_cast<wxStaticBoxSizer*>(sizer)) out.push_back(group->GetStaticBox());
    for (wxSizerItem* item : sizer->GetChildren()) {
        if (item->IsWindow())
            out.push_back(item->GetWindow());
        else if (item->IsSizer())
            drawn_windows(item->GetSizer(), out);
    }
}

}  // namespace

void gui_tab_in_drawn_order(wxWindow* parent) {
    if (parent == nullptr) return;
    std::vector<wxWindow*> drawn;
    if (wxSizer* sizer = parent->GetSizer()) drawn_windows(sizer, drawn);
    // Siblings are ordered among themselves: each window after the one drawn before it with the same parent.
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        for (std::size_t j = i; j-- > 0;) {
            if (drawn[j]->GetParent() == drawn[i]->GetParent()) {
                drawn[i]->MoveAfterInTabOrder(drawn[j]);
                break;
            }
        }
    }
    for (wxWindow* child : parent->GetChildren()) {
        if (dynamic_cast<wxPanel*>(child) != nullptr || dynamic_cast<wxStaticBox*>(child) != nullptr)
            gui_tab_in_drawn_order(child);
    }
}

void gui_focus_chosen_radio(wxWindow* within) {
    auto* focused = dynamic_cast<wxRadioButton*>(wxWindow::FindFocus());
    if (focused == nullptr || focused->GetValue() || within == nullptr || !within->IsDescendant(focused)) return;
    for (wxRadioButton* r = focused->GetFirstInGroup(); r != nullptr; r = r->GetNextInGroup()) {
        if (r->GetValue() && r->IsEnabled()) {
            r->SetFocus();
            return;
        }
    }
}

}  // namespace panelgui
