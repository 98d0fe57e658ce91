// The end of a script wizard run: the pages' values become a model, which is checked, written by
// the script generator to the chosen file (after asking before an existing file is replaced) and
// opened: a script of the system's language in the script editor, C# with the desktop's default
// application.
#pragma once

#include <functional>
#include <string>

#include "scpsource/generator/script_generator.h"

class ScriptWizard;
class wxWindow;

// Opens a file; the path is one argument, never text for a shell.
using ScriptOpener = std::function<void(const std::string& path)>;

struct ScriptOpeners {
    ScriptOpener editor;   // a script of the system's own language
    ScriptOpener desktop;  // VBScript, C#
};

struct ScriptWizardResult {
    bool openInEditor = false;
    std::string outputPath;  // the file written or kept; empty when nothing was produced
};

// Runs the wizard until it is cancelled or its script is written (the problems found at Finish, or
// a file that cannot be written, are shown over the wizard, which stays open on the page of the
// first with everything entered), destroys it, and opens the file with the opener of its
// language. A VBScript file, which has no host on this system, is not opened: one box says where
// it was written. `options` are the generator's (tests give a reproducible password protector).
ScriptWizardResult script_wizard_finish(ScriptWizard* wizard, const ScriptOpeners& openers,
                                        const scriptgen::GenOptions& options = {});

// Opens a file with the desktop's default application ("xdg-open PATH", no shell). When there is
// no xdg-open, or it cannot open the file, a box under `parent` says where the file was written
// and why it was not opened.
void gui_desktop_open(wxWindow* parent, const std::string& path);

// A new script wizard for the main window: its side image, and the scripts folder in the data
// folder (created when missing).
ScriptWizard* gui_new_script_wizard(wxWindow* parent);
