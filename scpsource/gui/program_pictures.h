// The pictures of the control panel drawn by the program itself: the side pictures of the task
// wizard and the script wizard, and the program's icon.
#pragma once

#include <wx/bitmap.h>
#include <wx/iconbndl.h>

#include <string>

namespace panelgui {

enum class WizardPicture { Scheduled, Triggered, Script };

// The side picture of a wizard: the PNG file `file_name` in the program's folder when one is
// installed there and readable, the drawn picture otherwise.
wxBitmap gui_wizard_picture(WizardPicture which, const std::string& file_name);
// The drawn side picture alone.
wxBitmap gui_draw_wizard_picture(WizardPicture which);

// The program's icon in the sizes window managers ask for (16, 32 and 48 pixels).
wxIconBundle gui_program_icon();

}  // namespace panelgui
