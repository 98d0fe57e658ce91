// tarvoschedscp: the graphical control panel (see scpsource/gui/control_panel_app.h).
#include "scpsource/gui/control_panel_app.h"

wxIMPLEMENT_APP_NO_MAIN(ControlPanelApp);

int main(int argc, char** argv) {
    const int verb_result = gui_run_verbs(argc, argv);
    if (verb_result >= 0) return verb_result;
    return wxEntry(argc, argv);
}
