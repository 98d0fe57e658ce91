/*
 * Picks the data folder afresh from the environment and the disk on each call and keeps no state,
 * so a changed variable or permission can change the answer. data_folder_file builds on
 * data_folder_ensure, which creates what data_folder_path chose. An empty string carries failure
 * up through them, with the reason set in make_folders.
 */
#include "platform/data_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/error_text.h"

namespace platform {

namespace {

const char* const SYSTEM_DATA_FOLDER = "/var/lib/velmardine/tarvoautomation";
const char* const VENDOR_SUBFOLDER = "/velmardine/tarvoautomation";

// A variable set to nothing counts as unset.
std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool is_folder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates every missing folder of `path`; true when it exists as a folder afterwards.
bool make_folders(const std::string& path, std::string* error) {
    if (path.empty()) {
        set_error(error, "no data folder (HOME is not set)");
        return false;
    }
    // Starts at 1 so that a leading slash is no part of its own: "/a/b" makes "/a" at pos 2, then
    // "/a/b" at pos 4, the end.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            set_error(error, "cannot create folder " + part + ": " + std::strerror(errno));
            return false;
        }
    }
    // mkdir gives EEXIST for a plain file of that name too, so the whole path is checked here.
    if (!is_folder(path)) {
        set_error(error, path + " is not a folder");
        return false;
    }
    return true;
}

}  // namespace

std::string data_folder_system() { return SYSTEM_DATA_FOLDER; }

std::string data_folder_path() {
    std::string overridden = env_text("TARVO_DATA_DIR");
    if (!overridden.empty()) return overridden;
    if (is_folder(SYSTEM_DATA_FOLDER) && access(SYSTEM_DATA_FOLDER, W_OK | X_OK) == 0) return SYSTEM_DATA_FOLDER;
    std::string base = env_text("XDG_DATA_HOME");
    if (base.empty()) {
        std::string home = env_text("HOME");
        if (home.empty()) return std::string();
        base = home + "/.local/share";
    }
    return base + VENDOR_SUBFOLDER;
}

std::string data_folder_ensure(std::string* error) {
    std::string path = data_folder_path();
    if (!make_folders(path, error)) return std::string();
    return path;
}

std::string data_folder_file(const std::string& name, std::string* error) {
    std::string folder = data_folder_ensure(error);
    if (folder.empty()) return std::string();
    return folder + "/" + name;
}

}  // namespace platform
