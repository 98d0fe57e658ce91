#include "scpsource/panel/panel_verbs.h"

#include <strings.h>
#include <unistd.h>

#include <climits>

namespace panel {

PanelVerb panel_verb(const std::vector<std::string>& args) {
    if (args.empty() || args[0].empty() || (args[0][0] != '-' && args[0][0] != '/')) return PanelVerb::None;
    const char* word = args[0].c_str() + 1;
    if (strcasecmp(word, "start") == 0) return PanelVerb::Start;
    if (strcasecmp(word, "stop") == 0) return PanelVerb::Stop;
    return PanelVerb::None;
}

std::string panel_program_folder() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    std::string path(buf, static_cast<std::size_t>(n));
    const std::size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string gui_runner_path(const std::string& folder) {
    const bool open = folder.empty() || folder.front() != '"';
    return (open && !folder.empty() ? "\"" : "") + folder + "tarvoftp\"";
}

}  // namespace panel
