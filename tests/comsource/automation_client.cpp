/*
 * Loads the automation library with dlopen, creates an object through its class factory and drives
 * it over IDispatch. A call goes from member name to dispatch id to Invoke, and comes back as a
 * Result with the HRESULT and an owned value. If the library cannot be loaded, create_automation
 * gives a null Dispatch, which must be tested before a member is called by name.
 */
#include "automation_client.h"

#include <dlfcn.h>

#include <cstdlib>

#include "platform/com/com_create.h"

namespace comtest {

using namespace com;

Var::Var(const char* text) : Var() {
    v.vt = VT_BSTR;
    v.bstrVal = bstr_from_utf8(text);
}
Var Var::u(std::uint32_t n) {
    Var x;
    x.v.vt = VT_UINT;
    x.v.uintVal = n;
    return x;
}
Var Var::i(std::int32_t n) {
    Var x;
    x.v.vt = VT_I4;
    x.v.lVal = n;
    return x;
}
Var Var::b(bool f) {
    Var x;
    x.v.vt = VT_BOOL;
    // VARIANT_TRUE is -1, not 1, and truth() accepts that value alone.
    x.v.boolVal = f ? VARIANT_TRUE : VARIANT_FALSE;
    return x;
}
Var Var::r8(double d) {
    Var x;
    x.v.vt = VT_R8;
    x.v.dblVal = d;
    return x;
}
Var Var::missing() {
    Var x;
    x.v.vt = VT_ERROR;
    x.v.scode = DISP_E_PARAMNOTFOUND;
    return x;
}
std::string Var::text() const { return v.vt == VT_BSTR ? bstr_to_utf8(v.bstrVal) : std::string(); }

namespace {

// Opened at the first call and kept for the whole process; a failed dlopen is remembered too and
// not retried.
void* library() {
    static void* handle = dlopen(TARVO_AUTOMATION_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

template <class Fn>
Fn entry(const char* name) {
    void* h = library();
    return h ? reinterpret_cast<Fn>(dlsym(h, name)) : nullptr;
}

}  // namespace

HRESULT get_class_object(const CLSID& clsid, const IID& iid, void** out) {
    auto fn = entry<DllGetClassObjectFn>("DllGetClassObject");
    return fn ? fn(clsid, iid, out) : E_FAIL;
}
HRESULT can_unload_now() {
    auto fn = entry<DllCanUnloadNowFn>("DllCanUnloadNow");
    return fn ? fn() : E_FAIL;
}
HRESULT register_server() {
    // DllRegisterServer also takes no arguments and returns an HRESULT, so the same function type
    // serves.
    auto fn = entry<DllCanUnloadNowFn>("DllRegisterServer");
    return fn ? fn() : E_FAIL;
}

DISPID Dispatch::id(const std::string& name) const {
    std::u16string wide = utf8_to_utf16(name);
    OLECHAR* names[1] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    d_->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    return id;
}

Result Dispatch::invoke(DISPID id, WORD flags, const std::vector<Var>& args) const {
    std::vector<VARIANT> reversed;
    // DISPPARAMS holds arguments last to first: {a, b} is passed as {b, a}. These are plain
    // copies, so args still owns the strings and references.
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(it->v);
    // A property put must name its value DISPID_PROPERTYPUT; other calls pass no named arguments.
    DISPID put = DISPID_PROPERTYPUT;
    bool is_put = flags == DISPATCH_PROPERTYPUT && !reversed.empty();
    DISPPARAMS p{reversed.data(), is_put ? &put : nullptr, static_cast<UINT>(reversed.size()), is_put ? 1u : 0u};
    Result r;
    // arg_error indexes the reversed array: with three arguments, 2 means the first one.
    r.hr = d_->Invoke(id, IID_NULL, 0, flags, &p, &r.value.v, nullptr, &r.arg_error);
    return r;
}

Result Dispatch::call(const std::string& name, const std::vector<Var>& args) const {
    return invoke(id(name), DISPATCH_METHOD, args);
}
Result Dispatch::get(const std::string& name, const std::vector<Var>& args) const {
    return invoke(id(name), DISPATCH_PROPERTYGET, args);
}
Result Dispatch::put(const std::string& name, const Var& value) const {
    return invoke(id(name), DISPATCH_PROPERTYPUT, {value});
}

Dispatch create_automation() {
    IClassFactory* factory = nullptr;
    if (FAILED(get_class_object(tarvo::CLSID_TarvoAutomation, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
        return Dispatch();
    IDispatch* d = nullptr;
    factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&d));
    factory->Release();
    // Takes over the reference from CreateInstance without another AddRef.
    return Dispatch(d);
}

std::string name_of(const Dispatch& item) { return item.get("Name").value.text(); }

std::vector<Dispatch> for_each(const Dispatch& collection) {
    std::vector<Dispatch> out;
    Result e = collection.invoke(DISPID_NEWENUM, DISPATCH_PROPERTYGET, {});
    if (e.hr != S_OK || e.value.v.vt != VT_UNKNOWN) return out;
    IEnumVARIANT* en = nullptr;
    if (FAILED(e.value.v.punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&en)))) return out;
    for (;;) {
        Var item;
        ULONG got = 0;
        HRESULT hr = en->Next(1, &item.v, &got);
        // item releases its reference at the end of this pass, so the Dispatch adds its own.
        if (got == 1) out.emplace_back(item.dispatch(), true);
        if (hr != S_OK) break;
    }
    en->Release();
    return out;
}

}  // namespace comtest
