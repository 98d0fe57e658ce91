// Every window, dialog and wizard page of the control panel shown in GTK's default theme and font:
// each control gets at least the size it asks for and lies inside its parent (a warning or
// critical of GTK while the windows are laid out fails the test as in every window test). A
// screenshot of each is kept (layout_*.png).
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/combo.h>
#include <wx/dataview.h>
#include <wx/display.h>
#include <wx/listctrl.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/stc/stc.h>
#include <wx/textctrl.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/wizard.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "gui_main.h"
#include "scpsource/gui/debugger/execution_log_ctrl.h"
#include "scpsource/gui/debugger/watch_tree_ctrl.h"
#include "scpsource/gui/editor/about_debugger_dialog.h"
#include "scpsource/gui/editor/open_script_editor.h"
#include "scpsource/gui/editor/script_editor_frame.h"
#include "scpsource/gui/gui_common.h"
#include "scpsource/gui/env_var_dialog.h"
#include "scpsource/gui/main_window.h"
#include "scpsource/gui/program_pictures.h"
#include "scpsource/gui/task_manager.h"
#include "scpsource/gui/task_wizard.h"
#include "scpsource/gui/time_picker.h"
#include "scpsource/gui/wizard/rule_dialog.h"
#include "scpsource/gui/wizard/script_wizard.h"
#include "scpsource/gui/wizard/wizard_finish.h"
#include "scpsource/panel/task_wizard_state.h"
#include "support/program_data_folder.h"
#include "support/temp_dir.h"
#include "taskstore/store_file.h"
#include "window_manager_view.h"

namespace {

// Windows that show part of their content and scroll to the rest: they need their minimum size
// only.
bool scrolls(wxWindow* w) {
    if (dynamic_cast<wxListCtrl*>(w) != nullptr || dynamic_cast<wxDataViewCtrl*>(w) != nullptr ||
        dynamic_cast<wxStyledTextCtrl*>(w) != nullptr)
        return true;
    auto* text = dynamic_cast<wxTextCtrl*>(w);
    return text != nullptr && text->IsMultiLine();
}

// Composite controls of the toolkit: their inner windows are the toolkit's business.
bool composite(wxWindow* w) {
    return scrolls(w) || dynamic_cast<wxComboCtrl*>(w) != nullptr || dynamic_cast<wxSpinCtrl*>(w) != nullptr;
}

std::string name_of(wxWindow* w) {
    std::string label = w->GetLabel().utf8_string();
    if (label.size() > 30) label = label.substr(0, 30) + "...";
    return wxString(w->GetClassInfo()->GetClassName()).utf8_string() + " \"" + label + "\"";
}

// The title window of a group box: GTK places it in the box's frame itself.
struct GroupTitle : wxStaticBox {
    static wxWindow* of(wxWindow* w) {
        auto* box = dynamic_cast<wxStaticBox*>(w);
        return box != nullptr ? box->*(&GroupTitle::m_labelWin) : nullptr;
    }
};

void check_children(wxWindow* parent, std::vector<std::string>& problems) {
    const wxSize room = parent->GetClientSize();
    const wxWindow* title = GroupTitle::of(parent);
    for (wxWindow* child : parent->GetChildren()) {
        if (child->IsTopLevel() || !child->IsShown() || child == title) continue;
        const wxSize size = child->GetSize();
        // A group box needs what its content needs: that is checked on the content.
        wxSize need = dynamic_cast<wxStaticBox*>(child) != nullptr ? wxSize(0, 0)
                      : scrolls(child)                              ? child->GetMinSize()
                                                                    : child->GetBestSize();
        need.IncTo(wxSize(0, 0));
        // Pango measures a text a pixel wider for the toolkit than GTK gives a label it lays out
        // itself (a group box's title): no text is cut by that pixel.
        if (dynamic_cast<wxStaticText*>(child) != nullptr) need.DecBy(1, 0);
        if (size.GetWidth() < need.GetWidth() || size.GetHeight() < need.GetHeight())
            problems.push_back(name_of(child) + " has " + std::to_string(size.GetWidth()) + "x" +
                               std::to_string(size.GetHeight()) + ", needs " + std::to_string(need.GetWidth()) + "x" +
                               std::to_string(need.GetHeight()));
        const wxRect rect = child->GetRect();
        if (rect.GetLeft() < 0 || rect.GetTop() < 0 || rect.GetRight() >= room.GetWidth() ||
            rect.GetBottom() >= room.GetHeight())
            problems.push_back(name_of(child) + " sticks out of " + name_of(parent) + " (" +
                               std::to_string(rect.GetRight()) + "," + std::to_string(rect.GetBottom()) + " in " +
                               std::to_string(room.GetWidth()) + "x" + std::to_string(room.GetHeight()) + ")");
        if (!composite(child)) check_children(child, problems);
    }
}

// Checks the shown window `w` and keeps a screenshot of it as layout_<shot>.png.
void check_window(wxWindow* w, const std::string& shot) {
    guitest::wait_shown(w);
    ASSERT_TRUE(w->IsShownOnScreen()) << shot;
    std::vector<std::string> problems;
    if (w->GetSizer() != nullptr) {
        const wxSize need = w->GetSizer()->GetMinSize();
        const wxSize has = w->GetClientSize();
        if (has.GetWidth() < need.GetWidth() || has.GetHeight() < need.GetHeight())
            problems.push_back("the window's client area is smaller than its content");
    }
    check_children(w, problems);
    for (const std::string& p : problems) ADD_FAILURE() << shot << ": " << p;
    guitest::screenshot("layout_" + shot);
}

std::string label_of(wxWindow* w) {
    std::string label = w->GetLabel().utf8_string();
    if (label.size() > 24) label = label.substr(0, 24) + "...";
    return wxString(w->GetClassInfo()->GetClassName()).utf8_string() + " \"" + label + "\"";
}

// The windows that Tab reaches in `parent`, in their tab order (a control's inner windows are its own).
void tab_chain(wxWindow* parent, std::vector<wxWindow*>& out) {
    for (wxWindow* child : parent->GetChildren()) {
        if (child->IsTopLevel() || !child->IsShown()) continue;
        const bool control = dynamic_cast<wxComboCtrl*>(child) != nullptr ||
                             dynamic_cast<wxSpinCtrl*>(child) != nullptr || dynamic_cast<wxTextCtrl*>(child) != nullptr;
        if (!control && !child->GetChildren().empty()) {
            tab_chain(child, out);
            continue;
        }
        if (child->CanAcceptFocusFromKeyboard() || (child->AcceptsFocusFromKeyboard() && !child->IsEnabled()))
            out.push_back(child);
    }
}

// The steps of Tab in `window` that go against the drawn order: "A -> B".
std::vector<std::string> against_drawn_order(wxWindow* window) {
    std::vector<wxWindow*> chain;
    tab_chain(window, chain);
    std::vector<std::string> wrong;
    for (std::size_t i = 1; i < chain.size(); ++i) {
        const wxRect a = chain[i - 1]->GetScreenRect();
        const wxRect b = chain[i]->GetScreenRect();
        const bool same_row = b.GetTop() < a.GetBottom() && a.GetTop() < b.GetBottom();
        const bool after = same_row ? b.GetLeft() > a.GetLeft() : b.GetTop() > a.GetTop();
        if (!after) wrong.push_back(label_of(chain[i - 1]) + " -> " + label_of(chain[i]));
    }
    return wrong;
}

// Shows every page of the script wizard and of both task wizards in turn and hands it to `check`
// with its name.
void each_wizard_page(const std::string& data_dir, const std::function<void(wxWindow*, const std::string&)>& check) {
    ScriptWizard* script = gui_new_script_wizard(nullptr);
    for (int which = static_cast<int>(scriptwiz::Page::SelectTask);
         which <= static_cast<int>(scriptwiz::Page::CompareFolders); ++which) {
        ScriptWizardPage* page = script->Page(static_cast<scriptwiz::Page>(which));
        if (page != script->GetCurrentPage()) script->ShowPage(page);
        if (!script->IsShown()) script->Show();
        check(page, "script wizard page " + std::to_string(which));
    }
    script->Destroy();
    for (int kind : {panel::TASK_KIND_SCHEDULED, panel::TASK_KIND_TRIGGERED}) {
        auto* wizard = new TaskWizard(kind, nullptr, "Mervask Scheduler Wizard", data_dir);
        wizard->SetState(panel::task_wizard_new(kind, data_dir, "root", 1893456000), false);
        int n = 0;
        for (wxWizardPage* page = wizard->FirstPage(); page != nullptr; page = page->GetNext()) {
            wizard->ShowPage(page);
            if (!wizard->IsShown()) wizard->Show();
            check(page, std::string(kind == panel::TASK_KIND_SCHEDULED ? "scheduled" : "triggered") +
                            " task wizard page " + std::to_string(++n));
        }
        wizard->Destroy();
    }
}

class Layout : public ::testing::Test {
protected:
    void SetUp() override { setenv("TARVO_DATA_DIR", data.path().c_str(), 1); }
    void TearDown() override {
        guitest::settle();
        testsupport::restore_program_data_folder();
    }
    testsupport::TempDir data;
};

// Shows a dialog without its modal loop, checks it and destroys it.
template <typename Dialog>
void check_dialog(Dialog* dialog, const std::string& shot) {
    dialog->Show();
    check_window(dialog, shot);
    dialog->Destroy();
}

}  // namespace

TEST_F(Layout, MainWindowAndDialogs) {
    check_dialog(new ControlPanelDialog(nullptr, nullptr), "main_window");
    check_dialog(new AddEnvVarDialog(nullptr), "add_env_var");
    check_dialog(new RuleItemDialog(nullptr, {"Add_Sync_Source_Include", "Add Source file or folder name to Include",
                                              "Include source file or folder",
                                              "Include source file or folder. A wildcard pattern such as *.txt can "
                                              "be used."}),
                 "rule_item");
    check_dialog(new panelgui::AboutDebuggerDialog(nullptr), "about_debugger");
}

// The Task Manager with tasks whose cells are long: the columns show them whole, the lists show
// every column without scrolling, the window comes up at the same size every time, and the lists
// take the room when the user makes the window larger.
TEST_F(Layout, TaskManager) {
    taskstore::StoreContext store;
    ASSERT_EQ(taskstore::store_open(store, taskstore::STORE_ROLE_PANEL), 0);
    taskstore::TaskLists lists;
    for (int kind : {panel::TASK_KIND_SCHEDULED, panel::TASK_KIND_TRIGGERED}) {
        panel::TaskWizardState s = panel::task_wizard_new(kind, "/d/", "root", 1893456000);
        s.name = "EveryMonday nightly upload";
        s.script_file = "/s.fscr";
        s.folder = "/srv/incoming/from-partners";
        s.on_add = true;
        s.repeat = true;
        s.repeat_count = 12;
        panel::TaskWizardError error;
        ASSERT_EQ(panel::task_wizard_apply(s, "\"/bin/tarvoftp\"", lists, {}, error), 0);
    }
    wxSize first;
    for (int round = 0; round < 3; ++round) {
        auto* dialog = new TaskManagerDialog(nullptr, &lists, &store, nullptr, data.path() + "/");
        dialog->Show();
        guitest::wait_shown(dialog);
        if (round == 0) {
            first = dialog->GetSize();
            check_window(dialog, "task_manager");
            for (wxListCtrl* list :
                 {static_cast<wxListCtrl*>(dialog->scheduledList), static_cast<wxListCtrl*>(dialog->triggeredList)}) {
                for (int column = 0; column < list->GetColumnCount(); ++column)
                    EXPECT_GE(list->GetColumnWidth(column),
                              list->GetTextExtent(list->GetItemText(0, column)).GetWidth())
                        << list->GetItemText(0, column);
            }
            EXPECT_EQ(dialog->scheduledList->MissingWidth(), 0);
            EXPECT_EQ(dialog->triggeredList->MissingWidth(), 0);
            EXPECT_TRUE(dialog->HasFlag(wxRESIZE_BORDER));
            const wxSize list = dialog->scheduledList->GetSize();
            dialog->SetSize(dialog->GetSize() + wxSize(80, 120));
            ASSERT_TRUE(guitest::wait_for([&] { return dialog->scheduledList->GetSize() != list; }, 20));
            EXPECT_GT(dialog->scheduledList->GetSize().GetWidth(), list.GetWidth());
            EXPECT_GT(dialog->scheduledList->GetSize().GetHeight(), list.GetHeight());
        } else {
            EXPECT_EQ(dialog->GetSize(), first) << "round " << round;
        }
        dialog->Destroy();
        guitest::settle();
    }
    taskstore::task_trig_clear(lists);
    taskstore::task_sched_clear(lists);
    taskstore::store_close(store);
}

TEST_F(Layout, TaskWizardPages) {
    for (int kind : {panel::TASK_KIND_SCHEDULED, panel::TASK_KIND_TRIGGERED}) {
        auto* wizard = new TaskWizard(kind, nullptr, "Mervask Scheduler Wizard", data.path() + "/");
        wizard->SetState(panel::task_wizard_new(kind, data.path() + "/", "root", 1893456000), false);
        int shot = 0;
        for (wxWizardPage* page = wizard->FirstPage(); page != nullptr; page = page->GetNext()) {
            wizard->ShowPage(page);
            if (!wizard->IsShown()) wizard->Show();
            check_window(wizard, std::string(kind == panel::TASK_KIND_SCHEDULED ? "scheduled" : "triggered") +
                                     "_wizard_" + std::to_string(++shot));
        }
        wizard->Destroy();
        guitest::settle();
    }
}

TEST_F(Layout, ScriptWizardPages) {
    ScriptWizard* wizard = gui_new_script_wizard(nullptr);
    for (int which = static_cast<int>(scriptwiz::Page::SelectTask);
         which <= static_cast<int>(scriptwiz::Page::CompareFolders); ++which) {
        ScriptWizardPage* page = wizard->Page(static_cast<scriptwiz::Page>(which));
        ASSERT_NE(page, nullptr) << which;
        if (page != wizard->GetCurrentPage()) wizard->ShowPage(page);
        if (!wizard->IsShown()) wizard->Show();
        check_window(wizard, "script_wizard_" + std::to_string(which));
    }
    wizard->Destroy();
}

// The error box, shown as the program shows it (modal): as wide as its caption, and a long
// sentence wrapped to a readable width.
TEST_F(Layout, ErrorBoxIsAsWideAsItsCaptionAndWrapsItsText) {
    const std::string long_text =
        "The service logs on as user root with the password entered here before it runs the task; without it the "
        "logon is refused and the task never runs. Enter that user's password, or clear \"Login as the following "
        "user\" to run the task under the service's own account.";
    for (const auto& [caption, text, shot] :
         {std::tuple{"Script wizard entry error", "The name field must not be empty", "error_box"},
          std::tuple{"Password missing", long_text.c_str(), "error_box_long"}}) {
        std::unique_ptr<wxMessageDialogBase> box = panelgui::gui_new_error_box(nullptr, caption, text);
        wxMessageDialogBase* shown = box.get();
        wxTheApp->CallAfter([shown, shot = std::string(shot)] {
            check_window(shown, shot);
            // Wide enough for the caption in the window manager's title bar, no wider than a readable line.
            EXPECT_GT(shown->GetClientSize().GetWidth(), shown->GetTextExtent(shown->GetTitle()).GetWidth() + 40);
            EXPECT_LT(shown->GetSize().GetWidth(), 100 * shown->GetCharWidth()) << shot;
            shown->EndModal(wxID_OK);
        });
        EXPECT_EQ(box->ShowModal(), wxID_OK);
        EXPECT_EQ(box->GetMessage().utf8_string(), text);  // the wrapping is the box's own
    }
}

// Tab goes the way the windows are drawn: on every page of both wizards and in the Task Manager,
// each control that Tab reaches lies after the one before it, in the same row further right or in a
// row below.
TEST_F(Layout, TabFollowsTheDrawnOrder) {
    std::vector<std::string> wrong;
    auto check = [&wrong](wxWindow* w, const std::string& what) {
        guitest::wait_shown(w);
        for (const std::string& step : against_drawn_order(w)) wrong.push_back(what + ": " + step);
    };
    each_wizard_page(data.path() + "/", check);
    taskstore::TaskLists lists;
    auto* manager = new TaskManagerDialog(nullptr, &lists, nullptr, nullptr, data.path() + "/");
    manager->Show();
    check(manager, "task manager");
    manager->Destroy();
    std::string table;
    for (const std::string& w : wrong) table += "\n  " + w;
    EXPECT_TRUE(wrong.empty()) << table;
}

namespace {

// The single-line text fields shown in `window` for names, paths and the like (a date or a time is
// sized to its own text).
void text_fields(wxWindow* window, std::vector<wxTextCtrl*>& out) {
    for (wxWindow* child : window->GetChildren()) {
        if (child->IsTopLevel() || !child->IsShown() || dynamic_cast<wxComboCtrl*>(child) != nullptr ||
            dynamic_cast<vlwxTimePickerTextCtrl*>(child) != nullptr)
            continue;
        auto* text = dynamic_cast<wxTextCtrl*>(child);
        if (text != nullptr && !text->IsMultiLine()) out.push_back(text);
        text_fields(child, out);
    }
}

// The fields of the shown window `w` too narrow for a short name in their own font.
void check_fields(wxWindow* w, const std::string& what, std::vector<std::string>& narrow) {
    guitest::wait_shown(w);
    std::vector<wxTextCtrl*> fields;
    text_fields(w, fields);
    for (wxTextCtrl* field : fields) {
        const int room = field->GetSize().GetWidth() - (field->GetSizeFromTextSize(0).GetWidth());
        if (room < field->GetTextExtent("Tarvo Walker").GetWidth())
            narrow.push_back(what + ": a field " + std::to_string(field->GetSize().GetWidth()) + " wide");
    }
}

}  // namespace

// In a large desktop font the text fields of the dialogs and wizards grow with it: each still holds
// a name such as "Tarvo Walker" whole.
TEST_F(Layout, FieldsGrowWithALargeFont) {
    // GTK reads the desktop's font when it starts: the windows are checked in a program of its own.
    if (std::getenv("TARVO_TEST_FONT") == nullptr) {
        guitest::run_alone("Layout.FieldsGrowWithALargeFont", {{"TARVO_TEST_FONT", "Sans 15"}});
        return;
    }
    ASSERT_GE(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetPointSize(), 14);
    std::vector<std::string> narrow;
    auto* env = new AddEnvVarDialog(nullptr);
    env->Show();
    check_fields(env, "environment variable", narrow);
    env->Destroy();
    auto* rule = new RuleItemDialog(nullptr, {"Add_Sync_Source_Include", "Add Source file or folder name to Include",
                                              "Include source file or folder", "Include source file or folder."});
    rule->Show();
    check_fields(rule, "rule", narrow);
    rule->Destroy();
    each_wizard_page(data.path() + "/",
                     [&narrow](wxWindow* page, const std::string& what) { check_fields(page, what, narrow); });
    guitest::settle();
    std::string table;
    for (const std::string& n : narrow) table += "\n  " + n;
    EXPECT_TRUE(narrow.empty()) << table;
}

namespace {

// The first window of class T inside `w` (null for none).
template <class T>
T* find_child(wxWindow* w) {
    for (wxWindow* child : w->GetChildren()) {
        if (auto* found = dynamic_cast<T*>(child)) return found;
        if (T* inside = find_child<T>(child)) return inside;
    }
    return nullptr;
}

// The scrolled part of the window `w` that is on the screen (the window's own, or its wizard page's),
// and the last control in it that the keyboard can reach: null when the window does not scroll.
std::pair<wxScrolledWindow*, wxWindow*> scrolled_part(wxWindow* w) {
    for (wxWindow* child : w->GetChildren()) {
        if (child->IsTopLevel() || !child->IsShownOnScreen()) continue;
        auto* scrolled = dynamic_cast<wxScrolledWindow*>(child);
        if (scrolled == nullptr || scrolled->GetName() != "scrolledContent") {
            const auto inside = scrolled_part(child);
            if (inside.first != nullptr) return inside;
            continue;
        }
        wxWindow* last = nullptr;
        std::function<void(wxWindow*)> walk = [&](wxWindow* parent) {
            for (wxWindow* c : parent->GetChildren()) {
                if (c->CanAcceptFocusFromKeyboard() && c->IsShownOnScreen()) last = c;
                walk(c);
            }
        };
        walk(scrolled);
        return {scrolled, last};
    }
    return {nullptr, nullptr};
}

// Whether the control is in the scrolled window's view: whole, or from its start where it is larger.
bool in_view(wxScrolledWindow* scrolled, wxWindow* control) {
    const wxRect at(scrolled->ScreenToClient(control->GetScreenPosition()), control->GetSize());
    const wxSize view = scrolled->GetClientSize();
    auto shown = [](int start, int length, int room) {
        return start >= 0 && (length <= room ? start + length <= room : start < room);
    };
    return shown(at.x, at.width, view.GetWidth()) && shown(at.y, at.height, view.GetHeight());
}

// Where `w` lies on the screen: the window with the window manager's frame, else its client area.
wxRect on_screen(wxWindow* w, bool frame) {
    return frame ? w->GetScreenRect() : wxRect(w->ClientToScreen(wxPoint(0, 0)), w->GetClientSize());
}

// The controls shown in `parent` (a composite control counts as one; group titles and texts are no controls).
void shown_controls(wxWindow* parent, std::vector<wxWindow*>& out) {
    const wxWindow* title = GroupTitle::of(parent);
    for (wxWindow* child : parent->GetChildren()) {
        if (child->IsTopLevel() || !child->IsShown() || child == title) continue;
        if (composite(child) || (child->AcceptsFocusFromKeyboard() && child->GetChildren().empty()))
            out.push_back(child);
        else
            shown_controls(child, out);
    }
}

// The part of `control` in the shown window `w` that the user can bring into view: what each window around it
// shows of it, up to the window's visible client area on the screen; inside a scrolled part, whatever of it lies in
// the part's content, which its scroll bars reach, where the part shows them (they take room beside the view).
wxRect reachable_part(wxTopLevelWindow* w, wxWindow* control, const wxRect& screen) {
    wxRect part = control->GetScreenRect();
    for (wxWindow* around = control->GetParent(); around != nullptr && around != w; around = around->GetParent()) {
        auto* scrolled = dynamic_cast<wxScrolledWindow*>(around);
        if (scrolled == nullptr || scrolled->GetName() != "scrolledContent") {
            part.Intersect(on_screen(around, false));
            continue;
        }
        const wxSize content = scrolled->GetVirtualSize(), view = scrolled->GetClientSize(), size = scrolled->GetSize();
        if ((content.GetHeight() > view.GetHeight() && view.GetWidth() >= size.GetWidth()) ||
            (content.GetWidth() > view.GetWidth() && view.GetHeight() >= size.GetHeight()))
            return wxRect();  // scroll bars that are not drawn
        if (reachable_part(w, scrolled, screen) != scrolled->GetScreenRect()) return wxRect();
        return part.Intersect(wxRect(scrolled->ClientToScreen(scrolled->CalcScrolledPosition(wxPoint(0, 0))), content));
    }
    return part.Intersect(on_screen(w, false)).Intersect(screen);
}

// The controls of the shown window `w` that the user cannot reach whole, or that have less room than they ask for
// (a list or a text area, which scrolls: its least, also of what can be brought into view), one line each.
std::vector<std::string> unreachable_controls(wxTopLevelWindow* w, const wxRect& screen) {
    std::vector<wxWindow*> controls;
    shown_controls(w, controls);
    std::vector<std::string> out;
    for (wxWindow* c : controls) {
        wxSize need = scrolls(c) ? c->GetMinSize() : c->GetBestSize();
        need.IncTo(wxSize(1, 1));
        const wxRect reached = reachable_part(w, c, screen);
        if (c->GetSize().GetWidth() < need.GetWidth() || c->GetSize().GetHeight() < need.GetHeight())
            out.push_back(label_of(c) + " has " + std::to_string(c->GetSize().x) + "x" +
                          std::to_string(c->GetSize().y) + ", needs " + std::to_string(need.x) + "x" +
                          std::to_string(need.y));
        else if (scrolls(c) ? reached.width < need.x || reached.height < need.y : reached != c->GetScreenRect())
            out.push_back(label_of(c) + " at " + std::to_string(c->GetScreenRect().x) + "," +
                          std::to_string(c->GetScreenRect().y) + " can be reached over " +
                          std::to_string(reached.width) + "x" + std::to_string(reached.height) + " of " +
                          std::to_string(c->GetSize().x) + "x" + std::to_string(c->GetSize().y));
    }
    return out;
}

// The window that `make` opens, shown, checked and destroyed: it lies within the screen's work area,
// its content is not cut (what does not fit scrolls), each of `buttons` is on the screen and in the
// window's visible client area, every control can be reached, and each of the editor's log and watch
// panes shows a few lines.
struct FitCase {
    const char* what;
    std::function<wxTopLevelWindow*()> make;
    std::vector<int> buttons;
};

}  // namespace

// On small screens (a netbook's 1024x600 and 800x480; 1024x768 pixels at twice the usual scale,
// 512x384 for the toolkit, in a large font) every window of the panel opens within the screen,
// scrolling its content where it must, with its buttons on the screen and every control within
// reach; the script editor's log and watch panes keep a few lines each. Where the content scrolls,
// the view follows the keyboard: the last control, out of sight, comes into view when it gets the
// keyboard.
TEST_F(Layout, EveryWindowFitsASmallScreen) {
    const char* const name = "Layout.EveryWindowFitsASmallScreen";
    if (std::getenv("TARVO_TEST_SCREEN") == nullptr) {
        {
            SCOPED_TRACE("1024x600");
            guitest::run_alone(name, {{"TARVO_TEST_SCREEN", "1024x600"}});
        }
        {
            SCOPED_TRACE("800x480");
            guitest::run_alone(name, {{"TARVO_TEST_SCREEN", "800x480"}});
        }
        SCOPED_TRACE("1024x768 at twice the scale");
        guitest::run_alone(name,
                           {{"TARVO_TEST_SCREEN", "1024x768"}, {"GDK_SCALE", "2"}, {"TARVO_TEST_FONT", "Sans 15"}});
        return;
    }
    guitest::WindowManager wm;
    ASSERT_TRUE(wm.ok()) << wm.error();
    const wxRect screen = wxDisplay(0u).GetClientArea();
    ASSERT_LT(screen.GetHeight(), 620) << "a screen on which the Task Manager's usual size does not fit";
    const bool smallest = screen.GetHeight() < 400;
    // On a netbook's screen (1024x600) the Task Manager's lists give up rows, so that both lists and their
    // buttons are in view without scrolling.
    const bool netbook = screen.GetHeight() >= 600;
    constexpr int ADD_SCHEDULED = 10005, ADD_TRIGGERED = 10072;
    taskstore::StoreContext store;
    ASSERT_EQ(taskstore::store_open(store, taskstore::STORE_ROLE_PANEL), 0);
    taskstore::TaskLists lists;
    const std::string data_dir = data.path() + "/";
    auto* panel = new ControlPanelDialog(nullptr, nullptr);
    auto task_wizard = [&](int kind) {
        auto* wizard = new TaskWizard(kind, panel, "Mervask Scheduler Wizard", data_dir);
        wizard->SetState(panel::task_wizard_new(kind, data_dir, "root", 1893456000), false);
        wizard->ShowPage(wizard->FirstPage());
        return wizard;
    };
    auto script_wizard = [&] {
        ScriptWizard* wizard = gui_new_script_wizard(panel);
        wizard->ShowPage(wizard->Page(scriptwiz::Page::SelectTask));
        return wizard;
    };
    const std::vector<int> wizard_buttons{wxID_BACKWARD, wxID_FORWARD, wxID_CANCEL};
    std::vector<std::string> followed;  // the windows whose last control was out of sight
    const std::vector<FitCase> cases{
        {"main window", [&] { return panel; }, {wxID_CLOSE, wxID_HELP}},
        {"task manager", [&] { return new TaskManagerDialog(panel, &lists, &store, nullptr, data_dir); },
         netbook ? std::vector<int>{ADD_SCHEDULED, ADD_TRIGGERED, wxID_SAVE, wxID_CANCEL}
                 : std::vector<int>{wxID_SAVE, wxID_CANCEL}},
        {"scheduled task wizard", [&] { return task_wizard(panel::TASK_KIND_SCHEDULED); }, wizard_buttons},
        {"triggered task wizard", [&] { return task_wizard(panel::TASK_KIND_TRIGGERED); }, wizard_buttons},
        {"script wizard", script_wizard, wizard_buttons},
        {"environment variable", [&] { return new AddEnvVarDialog(panel); }, {wxID_OK, wxID_CANCEL}},
        {"rule", [&] { return new RuleItemDialog(panel, {"Add_Rule", "Add rule", "Rule", "Rule."}); },
         {wxID_OK, wxID_CANCEL}},
        {"about", [&] { return new panelgui::AboutDebuggerDialog(panel); }, {wxID_OK}},
        {"script editor", [&] { return panelgui::open_script_editor(panel, data.path() + "/a.fscr"); }, {}},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.what);
        wxTopLevelWindow* w = c.make();
        w->Show();
        guitest::wait_shown(w);
        guitest::screenshot(std::string("small_screen_") + c.what);
        EXPECT_TRUE(screen.Contains(on_screen(w, true)))
            << c.what << ": " << on_screen(w, true).x << "," << on_screen(w, true).y << " " << w->GetSize().x << "x"
            << w->GetSize().y << " on " << screen.width << "x" << screen.height;
        if (dynamic_cast<wxDialog*>(w) != nullptr) {  // the editor's panes share what room there is
            const wxSize need = w->GetSizer()->GetMinSize();
            EXPECT_TRUE(need.GetWidth() <= w->GetClientSize().GetWidth() &&
                        need.GetHeight() <= w->GetClientSize().GetHeight())
                << c.what << ": the content needs " << need.x << "x" << need.y << ", is cut to "
                << w->GetClientSize().x << "x" << w->GetClientSize().y;
        }
        for (const std::string& problem : unreachable_controls(w, screen)) ADD_FAILURE() << c.what << ": " << problem;
        for (int id : c.buttons) {
            wxWindow* button = w->FindWindow(id);
            ASSERT_NE(button, nullptr) << c.what << " " << id;
            const wxRect at = on_screen(button, true);
            EXPECT_TRUE(button->IsShownOnScreen() && screen.Contains(at) && on_screen(w, false).Contains(at))
                << c.what << ": button " << button->GetLabel() << " at " << at.x << "," << at.y;
        }
        const std::pair<wxScrolledWindow*, wxWindow*> part = scrolled_part(w);
        wxScrolledWindow* scrolled = part.first;
        wxWindow* last = part.second;
        if (scrolled != nullptr && last != nullptr && !in_view(scrolled, last)) {
            followed.push_back(c.what);
            // The keyboard comes to it from a button below the view: the window may have opened with the
            // keyboard on it (the script wizard moves it to the chosen job), and the control the window opens
            // with is left where it is.
            ASSERT_FALSE(c.buttons.empty()) << c.what;
            wxWindow* button = w->FindWindow(c.buttons.back());
            button->SetFocus();
            ASSERT_TRUE(guitest::wait_for([&] { return wxWindow::FindFocus() == button; })) << c.what;
            last->SetFocus();
            EXPECT_TRUE(guitest::wait_for([&] { return in_view(scrolled, last); }, 20))
                << c.what << ": " << label_of(last) << " stays out of view";
        }
        for (wxWindow* pane : {static_cast<wxWindow*>(find_child<panelgui::ExecutionLogCtrl>(w)),
                               static_cast<wxWindow*>(find_child<panelgui::WatchTreeCtrl>(w))}) {
            if (pane == nullptr) continue;
            EXPECT_GE(pane->GetClientSize().GetHeight(), 4 * pane->GetCharHeight())
                << c.what << ": a pane " << pane->GetClientSize().GetHeight() << " high";
        }
        if (w != panel) w->Destroy();
        guitest::settle();
    }
    if (smallest) {
        EXPECT_FALSE(followed.empty()) << "no window scrolled its last control out of sight";
    }
    if (panel->editorFrame != nullptr) panel->editorFrame->Destroy();
    panel->Destroy();
    taskstore::store_close(store);
}
