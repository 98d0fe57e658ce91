// The editor window's menus, toolbar and panes.
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/statbox.h>
#include <wx/toolbar.h>

#include <algorithm>

#include "scpsource/gui/editor/editor_images.h"
#include "scpsource/gui/editor/script_edit_ctrl.h"
#include "scpsource/gui/editor/script_editor_frame.h"
#include "scpsource/gui/gui_common.h"

namespace panelgui {

namespace {

// The text after a tab in the label is the accelerator, which wxMenu ties to the item.
struct MenuItem {
    int id;  // 0: a separator
    const char* label;
    const char* help;
};

// The menu is returned unowned; the menu bar takes it over when CreateMenus appends it.
wxMenu* make_menu(std::initializer_list<MenuItem> items) {
    auto* menu = new wxMenu;
    for (const MenuItem& item : items) {
        if (item.id == 0)
            menu->AppendSeparator();
        else
            menu->Append(item.id, item.label, item.help);
    }
    return menu;
}

// The smallest pane of the editor window: 50 pixels, or three lines of a larger font.
int least_pane(const wxWindow* window) { return std::max(50, 3 * window->GetCharHeight()); }

wxSplitterWindow* make_splitter(wxWindow* parent) {
    auto* splitter = new wxSplitterWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                          wxSP_3D | wxSP_LIVE_UPDATE | wxNO_BORDER, "splitter");
    // A minimum above zero also stops the user from dragging the sash to the edge, which would
    // remove a pane.
    splitter->SetMinimumPaneSize(least_pane(parent));
    // When the splitter is resized, the upper or left pane takes three quarters of the change: of
    // 100 more pixels it gets 75, the other 25.
    splitter->SetSashGravity(0.75);
    return splitter;
}

wxPanel* make_panel(wxWindow* parent, long style) {
    return new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style | wxNO_BORDER, "panel");
}

// A pane with a titled box around the window that `make` creates inside the box. Only the title
// is bold (a bold box would pass its font on to the window inside).
template <class Make>
wxPanel* boxed_pane(wxWindow* parent, const char* title, Make make) {
    wxPanel* pane = make_panel(parent, wxTAB_TRAVERSAL);
    wxStaticBoxSizer* box = gui_group_box(pane, title);
    box->GetStaticBox()->SetName("groupBox");
    // The inner window is created as a child of the box, not of the pane, as wxStaticBoxSizer
    // expects. `make` is called right here, so what it captures need only live through boxed_pane.
    box->Add(make(box->GetStaticBox()), 1, wxEXPAND);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(box, 1, wxEXPAND | wxALL, 2);
    pane->SetSizer(sizer);
    return pane;
}

}  // namespace

// The ids link the items to the handlers bound in the frame's constructor. The toolbar uses the
// same ids, so a command chosen in either place runs the same handler, and OnDebugUpdate enables
// or greys both.
void ScriptEditorFrame::CreateMenus() {
    auto* bar = new wxMenuBar;
    bar->Append(make_menu({{wxID_SAVE, "&Save\tCtrl+S", "Save script file"},
                           {0, nullptr, nullptr},
                           {wxID_EXIT, "E&xit\tCtrl+Q", "Exit FTP script development environment"}}),
                "&File");
    bar->Append(make_menu({{wxID_UNDO, "&Undo\tCtrl+Z", "Undo change to script file"},
                           {wxID_REDO, "Re&do\tCtrl+Y", "Redo change to scipt file"},
                           {0, nullptr, nullptr},
                           {wxID_CUT, "&Cut\tCtrl+X", "Cut selection from script file"},
                           {wxID_COPY, "C&opy\tCtrl+C", "Copy selection to script files"},
                           {wxID_PASTE, "&Paste\tCtrl+V", "Paste selection to script file"},
                           {0, nullptr, nullptr},
                           {wxID_FIND, "&Find\tCtrl+F", "Find text in script file"},
                           {wxID_REPLACE, "&Replace\tCtrl+R", "Replace text in script file"}}),
                "&Edit");
    bar->Append(make_menu({{ID_DEBUG_RUN, "&Run script\tF5", "Run the entire script"},
                           {ID_DEBUG_CONTINUE, "&Continue\tF6", "Continue with script execution"},
                           {ID_DEBUG_STEP, "&Step\tF7", "Execute the script one command at a time"},
                           {0, nullptr, nullptr},
                           {ID_DEBUG_RESTART, "Restar&t\tF9", "Restart execution of script"},
                           {ID_DEBUG_BREAK, "&Break\tShift+F5", "Break execution of script"},
                           {0, nullptr, nullptr},
                           {ID_DEBUG_BREAKPOINT, "Add/Remove Break&point\tCtrl+P",
                            "Add or remove a breakpoint at the selected line"}}),
                "&Debug");
    bar->Append(make_menu({{wxID_HELP, "&FTP Script manual", "Tarvo FTP scripting manual"},
                           {0, nullptr, nullptr},
                           {wxID_ABOUT, "&About Tarvo FTP Script Debugger ...",
                            "Information about the Tarvo FTP Script Debugger"}}),
                "&Help");
    // The frame owns the bar, and with it the menus, from here on.
    SetMenuBar(bar);
}

void ScriptEditorFrame::CreateTools() {
    wxToolBar* tools =
        CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT | wxTB_HORZ_TEXT | wxTB_NODIVIDER | wxNO_BORDER, wxID_ANY, "toolbar");
    tools->SetToolBitmapSize(wxSize(16, 16));
    tools->SetToolSeparation(0);
    tools->SetMargins(0, 0);
    struct Tool {
        int id;  // 0: a separator
        const char* label;
        const char* image;
    };
    const Tool list[] = {
        {wxID_SAVE, "Save", "editor_save.png"},
        {0, nullptr, nullptr},
        {wxID_UNDO, "Undo", "editor_undo.png"},
        {wxID_REDO, "Redo", "editor_redo.png"},
        {wxID_FIND, "Find", "editor_find.png"},
        {0, nullptr, nullptr},
        {0, nullptr, nullptr},
        {ID_DEBUG_RUN, "Run", "dbgr_run.png"},
        {ID_DEBUG_CONTINUE, "Cont", "dbgr_continue.png"},
        {ID_DEBUG_STEP, "Step", "dbgr_step.png"},
        {0, nullptr, nullptr},
        {ID_DEBUG_RESTART, "Restart", "dbgr_restart.png"},
        {ID_DEBUG_BREAK, "Break", "dbgr_break.png"},
        {0, nullptr, nullptr},
    };
    for (const Tool& tool : list) {
        if (tool.id == 0)
            tools->AddSeparator();
        else
            tools->AddTool(tool.id, wxGetTranslation(tool.label), gui_load_png(tool.image));
    }
    // Realize lays out the added tools, so it comes after the loop and before the width is
    // measured.
    tools->Realize();
    // The labels beside the images may need more room than the window's first width.
    const int wanted = tools->GetBestSize().GetWidth() + 8;
    // The frame is widened if need be but not narrowed, and its height is kept: with a best width
    // of 700 the wanted width is 708, so a frame 620 wide becomes 708 and one of 800 stays.
    if (GetSize().GetWidth() < wanted) SetSize(wxSize(wanted, GetSize().GetHeight()));
}

// Needs debugger_, which creates the log and watch views, and sets editor_, so the constructor
// calls it after making the debugger and before binding events to the editor. The upright splitter
// puts the editor over the lower panel; the across splitter in that panel puts the log beside the
// variables.
void ScriptEditorFrame::CreateLayout() {
    wxSplitterWindow* upright = make_splitter(this);
    wxPanel* upper = make_panel(upright, 0);
    editor_ = new ScriptEditCtrl(upper);
    auto* upper_sizer = new wxBoxSizer(wxVERTICAL);
    upper_sizer->Add(editor_, 1, wxEXPAND);
    upper->SetSizer(upper_sizer);

    wxPanel* lower = make_panel(upright, wxTAB_TRAVERSAL);
    wxSplitterWindow* across = make_splitter(lower);
    wxPanel* left =
        boxed_pane(across, "Execution Log", [this](wxWindow* box) { return debugger_->create_log_view(box); });
    wxPanel* right = boxed_pane(across, "Script Variables Watcher",
                                [this](wxWindow* box) { return debugger_->create_watch_view(box); });
    auto* lower_sizer = new wxBoxSizer(wxHORIZONTAL);
    lower_sizer->Add(across, 1, wxEXPAND);
    lower->SetSizer(lower_sizer);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(upright, 1, wxEXPAND);
    SetSizer(sizer);
    // Gives the splitters their sizes now, since the sash positions below are worked out from
    // them.
    Layout();
    // The sashes start at three fifths of the room the panes have; the log and the watch view below
    // keep room for their titles and a few lines in the window's font, as far as the editor above
    // keeps its smallest pane.
    const int height = upright->GetClientSize().GetHeight();
    const int lower_room = 7 * GetCharHeight();
    // With characters 16 high, a height of 600 gives min(360, 488) = 360. At 200 it is min(120,
    // 88) = 88, leaving the lower pane its 112. At 140 the 28 left over is raised to the least
    // pane, 50, so the editor wins.
    const int sash = std::max(least_pane(this), std::min(height * 3 / 5, height - lower_room));
    upright->SplitHorizontally(upper, lower, sash);
    // Measured on the outer splitter, whose width the inner one fills: 900 pixels put the sash at
    // 540.
    across->SplitVertically(left, right, upright->GetClientSize().GetWidth() * 3 / 5);
}

}  // namespace panelgui
