// The registry file: the values that `readwinregistry` reads come from "registry.reg" in the data
// folder, a text file in the registry export format:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Example]
//   "Name"="text with \"quotes\" and \\ backslashes"
//   "Count"=dword:0000002a
//   "Blob"=hex:01,02,03
//   @="the key's default value"
//
// Key paths, value names and root names are compared without regard to case. Lines may end with
// CR LF or LF; a hex value may go on over lines that end with '\'. Comments begin with ';'.
#pragma once
#include <string>

namespace platform {

// Results of registry_read_value.
constexpr int REGISTRY_FOUND = 0;
constexpr int REGISTRY_NO_KEY = 1;    // unknown root name, missing key, or no registry file
constexpr int REGISTRY_NO_VALUE = 2;  // the key exists, the value does not

// The root names that a lookup accepts: HKEY_CLASSES_ROOT, HKEY_CURRENT_CONFIG, HKEY_CURRENT_USER,
// HKEY_LOCAL_MACHINE and HKEY_USERS.
bool registry_root_known(const std::string& root);

// Looks up root\sub_key, value name (empty or "@" for the default value) in the registry file at
// `path`. A text value gives its text; a dword or hex value gives its bytes as they are stored (a dword
// in little-endian order), up to the first zero byte.
int registry_read_value_from(const std::string& path, const std::string& root, const std::string& sub_key,
                             const std::string& value_name, std::string& out);

// The same over "registry.reg" in the data folder.
int registry_read_value(const std::string& root, const std::string& sub_key, const std::string& value_name,
                        std::string& out);

}  // namespace platform
