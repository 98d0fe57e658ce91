/*
 * Reads the panel's command line and works out the paths it needs: its own folder, a help page,
 * the settings file, the quoted runner and a program from a search list. The functions share no
 * state; panel_help_page builds on panel_program_folder. A folder or program that cannot be found
 * comes back as an empty string, not as an error code.
 */
#include "scpsource/panel/panel_verbs.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace panel {

PanelVerb panel_verb(const std::vector<std::string>& args) {
    if (args.empty() || args[0].empty() || (args[0][0] != '-' && args[0][0] != '/')) return PanelVerb::None;
    const char* word = args[0].c_str() + 1;
    if (strcasecmp(word, "start") == 0) return PanelVerb::Start;
    if (strcasecmp(word, "stop") == 0) return PanelVerb::Stop;
    // The short forms match exactly, while the whole words ignore case and take either prefix:
    // "/HELP" gives Help, but "-H" and "/h" give None.
    if (args[0] == "-h" || args[0] == "-?" || strcasecmp(word, "help") == 0 || args[0] == "--help")
        return PanelVerb::Help;
    return PanelVerb::None;
}

const char* const PANEL_USAGE =
    "Usage: tarvoschedscp [-start | -stop | -help]\n"
    "  (none)   open the control panel (an X display is needed)\n"
    "  -start   start the scheduler service and wait until it runs; exit 0 once it does, else 1\n"
    "  -stop    stop the scheduler service and wait until it has stopped; exit 0 once it has, else 1\n"
    "  -help    this text\n";

std::string panel_program_folder() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    // readlink writes no terminating zero, so the length must come from n.
    std::string path(buf, static_cast<std::size_t>(n));
    const std::size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string panel_help_page(const std::string& set) {
    const std::string page = "/" + set + "/index_frames.html";
    // TARVO_BIN_TO_HTML: the help folder relative to the program folder of an installation;
    // TARVO_BUILD_HTML: where the build writes the pages.
    const std::string installed = panel_program_folder() + TARVO_BIN_TO_HTML + page;
    const std::string built = std::string(TARVO_BUILD_HTML) + page;
    struct stat st {};
    // The built page is chosen only when the installed one is absent, so an installation wins
    // where both exist.
    if (stat(installed.c_str(), &st) != 0 && stat(built.c_str(), &st) == 0) return built;
    return installed;
}

std::string gui_runner_path(const std::string& folder) {
    // The closing quote is always added, so /opt/t/ and "/opt/t/ (already opened) both give
    // "/opt/t/tarvoftp".
    const bool open = folder.empty() || folder.front() != '"';
    return (open && !folder.empty() ? "\"" : "") + folder + "tarvoftp\"";
}

std::string panel_settings_file(const std::string& xdg_config_home, const std::string& home) {
    // A relative folder would depend on the folder the panel was started in: it is not used.
    std::string folder = xdg_config_home;
    if (folder.empty() || folder[0] != '/') folder = home.empty() || home[0] != '/' ? std::string() : home + "/.config";
    if (folder.empty()) return std::string();
    if (folder.back() != '/') folder += '/';
    return folder + "tarvoschedscp.conf";
}

std::string panel_find_program(const std::string& name, const std::string& path_list) {
    if (name.empty() || name.find('/') != std::string::npos) return std::string();
    std::size_t from = 0;
    // Setting from to end + 1 after the last folder moves it past the size, which ends the loop;
    // an empty list takes one pass and finds nothing.
    while (from <= path_list.size()) {
        std::size_t end = path_list.find(':', from);
        if (end == std::string::npos) end = path_list.size();
        const std::string folder = path_list.substr(from, end - from);
        from = end + 1;
        // A relative folder would depend on the folder the panel was started in.
        if (folder.empty() || folder[0] != '/') continue;
        const std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
        struct stat st {};
        // Directories can pass the X_OK test too, so the regular file test is needed.
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) return path;
    }
    return std::string();
}

}  // namespace panel
