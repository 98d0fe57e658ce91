/*
 * Creates COM objects straight from a shared library. create_by_progid looks the ProgID up in
 * PROGIDS, once for the library path and once for the class id, then hands both to
 * create_from_library. That loads the library, obtains a class factory from its exported
 * DllGetClassObject and asks the factory for the object. No state is kept between calls, so each
 * one opens the library and fetches the factory anew.
 */
#include "platform/com/com_create.h"

#include <dlfcn.h>

#include <cstdlib>

#include "platform/error_text.h"

namespace com {

namespace {

struct ProgId {
    const char* progid;
    const char* library;
    CLSID clsid;
};

constexpr ProgId PROGIDS[] = {
    {"TarvoAutomation.Application",
     "libtarvoautomation.so.7",
     {0xB7DC2829, 0xCBC0, 0x46CD, {0x87, 0x51, 0x4A, 0x2D, 0x6D, 0x67, 0xAD, 0x2C}}},
};

const ProgId* find(const std::string& progid) {
    for (const ProgId& p : PROGIDS)
        if (progid == p.progid) return &p;
    return nullptr;
}

}  // namespace

std::string progid_library(const std::string& progid) {
    const ProgId* p = find(progid);
    if (!p) return {};
    const char* dir = std::getenv("TARVO_COM_LIBRARY_DIR");
    if (dir && *dir) return std::string(dir) + "/" + p->library;
    return p->library;
}

CLSID progid_clsid(const std::string& progid) {
    const ProgId* p = find(progid);
    return p ? p->clsid : IID_NULL;
}

HRESULT create_from_library(const std::string& library, const CLSID& clsid, const IID& iid, void** out,
                            std::string* error) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The handle is not closed on any path: the code and virtual tables of a created object live
    // in the library, so unloading it would break objects still in use.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        set_error(error, dlerror());
        return E_FAIL;
    }
    auto get = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
    if (!get) {
        set_error(error, library + " has no DllGetClassObject");
        return E_FAIL;
    }
    IClassFactory* factory = nullptr;
    HRESULT hr = get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr) || !factory) {
        set_error(error, "the class factory could not be had");
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = factory->CreateInstance(nullptr, iid, out);
    factory->Release();
    if (FAILED(hr) && error) *error = "the object could not be created";
    return hr;
}

HRESULT create_by_progid(const std::string& progid, const IID& iid, void** out, std::string* error) {
    std::string library = progid_library(progid);
    if (library.empty()) {
        // create_from_library is not reached here, so its clearing of *out has to be done on this
        // path too.
        if (out) *out = nullptr;
        set_error(error, "unknown ProgID " + progid);
        return E_INVALIDARG;
    }
    return create_from_library(library, progid_clsid(progid), iid, out, error);
}

}  // namespace com
