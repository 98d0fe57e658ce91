// The control panel's command line and the places of its neighbour programs.
#pragma once

#include <string>
#include <vector>

namespace panel {

enum class PanelVerb { None, Start, Stop, Help };

// The verb of the command line (the arguments after the program name): the first argument, when
// it begins with '-' or '/', compared without regard to case with "start" and "stop" as whole
// words; "-h", "-help", "--help" and "-?" ask for the usage text. Any other argument, and any later
// one, is ignored.
PanelVerb panel_verb(const std::vector<std::string>& args);

// The folder of the running program, ending in '/' (empty when it cannot be found).
std::string panel_program_folder();

// The usage text of tarvoschedscp.
extern const char* const PANEL_USAGE;

// The first page of the help set `set` ("ftpscript": the script language and tarvoftp; "mervask":
// the service, the control panel and the automation library): in the documentation folder of the
// installation the running program belongs to, else in the build tree it was built in. When neither
// holds the page, the installed path, so that a message can name where it was looked for.
std::string panel_help_page(const std::string& set);

// The file of this user's own settings of the control panel (the sizes of its windows):
// "tarvoschedscp.conf" in the folder `xdg_config_home` names when it is absolute, else in ".config"
// in `home`; empty when neither gives a folder. The two are the values of XDG_CONFIG_HOME and HOME.
std::string panel_settings_file(const std::string& xdg_config_home, const std::string& home);

// The quoted path of the console runner tarvoftp in `folder` (which ends in '/'), as a task's
// program text: no opening quote is added when the folder text begins with one.
std::string gui_runner_path(const std::string& folder);

// The full path of the program `name` found, executable, in the folders of `path_list` (a PATH
// value, folders separated by ':'; an empty folder is not searched); empty when there is none.
std::string panel_find_program(const std::string& name, const std::string& path_list);

}  // namespace panel
