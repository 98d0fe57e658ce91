// Creating an object of an in-process server without a system COM runtime: the library is loaded
// with dlopen and its DllGetClassObject asked for a class factory. The ProgID table below takes the
// place of registration.
#pragma once
#include <string>

#include "platform/com/com_types.h"

namespace com {

// The library file of a ProgID ("TarvoAutomation.Application": "libtarvoautomation.so.7"), or empty.
// The file is looked for in $TARVO_COM_LIBRARY_DIR when that is set, else by the dynamic loader's
// rules.
std::string progid_library(const std::string& progid);
// The class id of a ProgID (zero for an unknown one).
CLSID progid_clsid(const std::string& progid);

// Loads `library` (kept loaded for the life of the process), asks its class factory for `clsid` and
// creates an object with the interface `iid`. On failure *error says why.
HRESULT create_from_library(const std::string& library, const CLSID& clsid, const IID& iid, void** out,
                            std::string* error = nullptr);
// The same through the ProgID table.
HRESULT create_by_progid(const std::string& progid, const IID& iid, void** out, std::string* error = nullptr);

}  // namespace com
