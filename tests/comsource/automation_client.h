// A late-bound automation client for the tests: creates objects from the built library as clients do
// (dlopen and its class factory), and calls members by name with arguments given first to last.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "comsource/tarvo_automation.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"

namespace comtest {

// An owned VARIANT.
struct Var {
    com::VARIANT v;
    Var() { com::VariantInit(&v); }
    Var(const char* text);  // VT_BSTR
    Var(const std::string& text) : Var(text.c_str()) {}
    static Var u(std::uint32_t n);  // VT_UINT
    static Var i(std::int32_t n);   // VT_I4
    static Var b(bool f);           // VT_BOOL
    static Var r8(double d);        // VT_R8
    static Var missing();           // VT_ERROR DISP_E_PARAMNOTFOUND: an omitted argument
    Var(const Var& o) : Var() { com::VariantCopy(&v, &o.v); }
    Var& operator=(const Var& o) {
        com::VariantCopy(&v, &o.v);
        return *this;
    }
    ~Var() { com::VariantClear(&v); }
    std::string text() const;  // a BSTR result as UTF-8
    bool truth() const { return v.vt == com::VT_BOOL && v.boolVal == com::VARIANT_TRUE; }
    com::IDispatch* dispatch() const { return v.vt == com::VT_DISPATCH ? v.pdispVal : nullptr; }
};

struct Result {
    com::HRESULT hr = com::E_FAIL;
    Var value;
    com::UINT arg_error = ~0u;
};

// DllGetClassObject, DllCanUnloadNow, DllRegisterServer of the built library.
com::HRESULT get_class_object(const com::CLSID& clsid, const com::IID& iid, void** out);
com::HRESULT can_unload_now();
com::HRESULT register_server();

// A reference to an IDispatch (released when it goes).
class Dispatch {
public:
    Dispatch() = default;
    explicit Dispatch(com::IDispatch* d, bool add_ref = false) : d_(d) {
        if (d_ && add_ref) d_->AddRef();
    }
    Dispatch(const Dispatch& o) : Dispatch(o.d_, true) {}
    Dispatch& operator=(Dispatch&& o) noexcept {
        if (this != &o) {
            reset();
            d_ = o.d_;
            o.d_ = nullptr;
        }
        return *this;
    }
    ~Dispatch() { reset(); }
    void reset() {
        if (d_) d_->Release();
        d_ = nullptr;
    }
    com::IDispatch* get() const { return d_; }
    // Gives the reference up without releasing it.
    com::IDispatch* detach() {
        com::IDispatch* d = d_;
        d_ = nullptr;
        return d;
    }
    explicit operator bool() const { return d_ != nullptr; }

    // The dispatch id of a name (DISPID_UNKNOWN when unknown).
    com::DISPID id(const std::string& name) const;
    Result invoke(com::DISPID id, com::WORD flags, const std::vector<Var>& args) const;
    Result call(const std::string& name, const std::vector<Var>& args = {}) const;  // METHOD
    Result get(const std::string& name, const std::vector<Var>& args = {}) const;   // PROPERTYGET
    Result put(const std::string& name, const Var& value) const;                    // PROPERTYPUT
    bool ok(const std::string& flag_property) const { return get(flag_property).value.truth(); }

private:
    com::IDispatch* d_ = nullptr;
};

// A new automation object (null Dispatch on failure).
Dispatch create_automation();
// Every item of a collection through _NewEnum and Next, as a For Each loop walks it.
std::vector<Dispatch> for_each(const Dispatch& collection);
// An item's Name property.
std::string name_of(const Dispatch& item);
// Runs fn with standard output captured and returns what it printed.
template <class Fn>
std::string printed(Fn&& fn);

}  // namespace comtest

#include <gtest/gtest.h>
namespace comtest {
template <class Fn>
std::string printed(Fn&& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}
}  // namespace comtest
