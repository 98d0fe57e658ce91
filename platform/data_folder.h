// The folder where the system keeps its data (task store, known hosts and certificates, logs).
#pragma once
#include <string>

namespace platform {

// The data folder: $TARVO_DATA_DIR when set; else /var/lib/velmardine/tarvoautomation when this user can
// write there; else ${XDG_DATA_HOME:-$HOME/.local/share}/velmardine/tarvoautomation. Not created.
std::string data_folder_path();

// The system-wide data folder, /var/lib/velmardine/tarvoautomation: what an installation creates.
std::string data_folder_system();

// data_folder_path(), created (with its parents, mode 0700 for new folders) when missing.
// Empty with a message in *error when it cannot be created.
std::string data_folder_ensure(std::string* error = nullptr);

// A file name inside the data folder (the folder is created when missing); empty on failure.
std::string data_folder_file(const std::string& name, std::string* error = nullptr);

}  // namespace platform
