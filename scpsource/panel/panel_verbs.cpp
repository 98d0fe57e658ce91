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

std::string panel_find_program(const std::string& name, const std::string& path_list) {
    if (name.empty() || name.find('/') != std::string::npos) return std::string();
    std::size_t from = 0;
    while (from <= path_list.size()) {
        std::size_t end = path_list.find(':', from);
        if (end == std::string::npos) end = path_list.size();
        const std::string folder = path_list.substr(from, end - from);
        from = end + 1;
        // A relative folder would depend on the folder the panel was started in.
        if (folder.empty() || folder[0] != '/') continue;
        const std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) return path;
    }
    return std::string();
}

}  // namespace panel
