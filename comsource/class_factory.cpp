// The class factory and the four entry points of the library. DllGetClassObject answers every class
// id with a factory of the one creatable class, TarvoAutomation; registration is an installation step,
// so the two registration entry points do nothing.
#include "comsource/automation_object.h"

#define TARVO_EXPORT extern "C" __attribute__((visibility("default")))

namespace tarvo {

std::atomic<int> com_live_objects{0};
std::atomic<int> com_server_locks{0};

namespace {

using namespace com;

class ComClassFactory final : public IClassFactory {
public:
    ComClassFactory() { ++com_live_objects; }

    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!(iid == IID_IUnknown || iid == IID_IClassFactory)) return E_NOINTERFACE;
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return refs_.add(); }
    ULONG Release() override {
        unsigned left = refs_.release();
        if (left == 0) delete this;
        return left;
    }
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        TarvoAutomation* object = TarvoAutomation::create();
        if (!object) return E_OUTOFMEMORY;
        object->AddRef();
        HRESULT hr = object->QueryInterface(iid, out);
        object->Release();  // gone again when the interface was refused
        return hr;
    }
    HRESULT LockServer(int lock) override {
        if (lock)
            ++com_server_locks;
        else
            --com_server_locks;
        return S_OK;
    }

private:
    ~ComClassFactory() { --com_live_objects; }
    RefCount refs_;
};

}  // namespace

}  // namespace tarvo

TARVO_EXPORT com::HRESULT DllRegisterServer() { return com::S_FALSE; }

TARVO_EXPORT com::HRESULT DllUnregisterServer() { return com::S_FALSE; }

TARVO_EXPORT com::HRESULT DllCanUnloadNow() {
    return tarvo::com_server_locks != 0 || tarvo::com_live_objects != 0 ? com::S_FALSE : com::S_OK;
}

TARVO_EXPORT com::HRESULT DllGetClassObject(const com::CLSID&, const com::IID& iid, void** out) {
    if (!out) return com::E_POINTER;
    *out = nullptr;
    auto* factory = new (std::nothrow) tarvo::ComClassFactory();
    if (!factory) return com::E_OUTOFMEMORY;
    factory->AddRef();
    com::HRESULT hr = factory->QueryInterface(iid, out);
    factory->Release();
    return hr;
}

// Stops every call in flight on any automation object of the process, and lets later calls fail at once: for a host
// that is ending while another of its threads is in a call (a transfer) and whose runtime waits for that thread to
// come back from the library before the process may end (Mono). Nothing is freed; any thread.
TARVO_EXPORT void TarvoStopCalls() { tarvo::TarvoAutomation::stop_all(); }
