/*
 * Resolves names to dispatch ids and carries out calls by id, reading the member tables of an
 * InterfaceInfo. A client passes a name to DispGetIDsOfNames, then the id to DispInvoke, which
 * turns the caller's reversed argument list into converted values in declaration order and gives
 * them to the member's thunk. The converted values belong to an ArgBlock for the length of the
 * call, while the returned value passes to the caller.
 */
#include "platform/com/dispatch.h"

#include <cstring>
#include <string>

#include "platform/com/bstr.h"
#include "platform/com/variant.h"

namespace com {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(const char* a, const std::string& b) {
    size_t n = std::strlen(a);
    if (n != b.size()) return false;
    for (size_t i = 0; i < n; ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The converted arguments of one call, on the stack, cleared when the call ends.
constexpr int MAX_PARAMS = 16;
// The destructor frees converted strings and references on every return from DispInvoke, including
// a failure halfway through the list. The constructor must set all slots to VT_EMPTY first, since
// clearing an unset slot would free a garbage pointer.
struct ArgBlock {
    VARIANT values[MAX_PARAMS + 1];
    ArgBlock() {
        for (VARIANT& v : values) VariantInit(&v);
    }
    ~ArgBlock() {
        for (VARIANT& v : values)
            if (v.vt != VT_EMPTY) VariantClear(&v);
    }
    ArgBlock(const ArgBlock&) = delete;
    ArgBlock& operator=(const ArgBlock&) = delete;
};

bool kind_accepts(MemberKind kind, WORD flags) {
    switch (kind) {
        case MemberKind::Method: return (flags & DISPATCH_METHOD) != 0;
        case MemberKind::Get: return (flags & DISPATCH_PROPERTYGET) != 0;
        case MemberKind::Put: return (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    }
    return false;
}

// A caller skips a positional argument by passing this error value in its place, so that later
// ones can still be given.
bool is_missing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

}  // namespace

const MemberInfo* InterfaceInfo::find(DISPID id) const {
    for (size_t i = 0; i < count; ++i)
        if (members[i].id == id) return &members[i];
    return nullptr;
}

const MemberInfo* InterfaceInfo::find(const char* member_name) const {
    std::string wanted = member_name ? member_name : "";
    for (size_t i = 0; i < count; ++i)
        if (same_name(members[i].name, wanted)) return &members[i];
    return nullptr;
}

HRESULT TableTypeInfo::QueryInterface(const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown)) return E_NOINTERFACE;
    *out = static_cast<IUnknown*>(this);
    return S_OK;
}

HRESULT DispGetIDsOfNames(ITypeInfo* info, OLECHAR** names, UINT count, DISPID* ids) {
    if (!info || !names || !ids) return E_POINTER;
    if (count == 0) return S_OK;
    const MemberInfo* m = info->interface_info()->find(names[0] ? utf16_to_utf8(names[0]).c_str() : "");
    HRESULT hr = S_OK;
    ids[0] = m ? m->id : DISPID_UNKNOWN;
    if (!m) hr = DISP_E_UNKNOWNNAME;
    // Further names would be those of parameters, and named arguments are not supported, so asking
    // for more than one name fails even when ids[0] was found.
    for (UINT i = 1; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT DispInvoke(void* object, ITypeInfo* info, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* arg_error) {
    if (!object || !info) return E_POINTER;
    const MemberInfo* m = info->interface_info()->find(id);
    if (!m || !kind_accepts(m->kind, flags)) return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS empty{nullptr, nullptr, 0, 0};
    if (!params) params = &empty;
    if (params->cArgs < params->cNamedArgs || (params->cArgs && !params->rgvarg)) return E_INVALIDARG;
    UINT named = params->cNamedArgs;
    // A property put labels its new value with DISPID_PROPERTYPUT; that is the one named argument
    // let through, and it is then handled as a positional one.
    if (named) {
        bool put_value = m->kind == MemberKind::Put && named == 1 && params->rgdispidNamedArgs &&
                         params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
        if (!put_value) return DISP_E_NONAMEDARGS;
    }
    // Positional arguments (a put's value counts as one) arrive last first.
    const UINT given = params->cArgs;
    if (given > static_cast<UINT>(m->param_count)) return DISP_E_BADPARAMCOUNT;
    if (m->param_count > MAX_PARAMS) return DISP_E_BADPARAMCOUNT;
    ArgBlock args;
    for (int i = 0; i < m->param_count; ++i) {
        const ParamInfo* p = i < m->name_count ? &m->params[i] : nullptr;
        // With three arguments given, parameter 0 is read from slot 2 and parameter 2 from slot 0.
        // For i >= given the unsigned subtraction wraps, but the slot is then not used, as missing
        // is already true.
        const UINT slot = given - 1 - static_cast<UINT>(i);
        VARIANT source;
        VariantInit(&source);
        bool missing = static_cast<UINT>(i) >= given;
        if (!missing) {
            if (HRESULT hr = variant_deref(params->rgvarg[slot], &source); FAILED(hr)) {
                if (arg_error) *arg_error = slot;
                return hr;
            }
            missing = is_missing(source);
        }
        // Defaults go through the same conversion as arguments, so a default text "21" for a
        // VT_UINT parameter becomes 21; a VT_VARIANT parameter gets the text as a BSTR.
        if (missing) {
            if (!p || !p->default_text) return DISP_E_PARAMNOTOPTIONAL;
            BSTR text = bstr_from_utf8(p->default_text);
            VARIANT def;
            VariantInit(&def);
            def.vt = VT_BSTR;
            def.bstrVal = text;
            VARTYPE target = m->param_types[i] == VT_VARIANT ? VARTYPE(VT_BSTR) : m->param_types[i];
            HRESULT hr = variant_convert(&args.values[i], def, target);
            VariantClear(&def);
            if (FAILED(hr)) return hr;
            continue;
        }
        if (HRESULT hr = variant_convert(&args.values[i], source, m->param_types[i]); FAILED(hr)) {
            if (arg_error) *arg_error = slot;
            return hr;
        }
    }
    VARIANT ret;
    VariantInit(&ret);
    HRESULT hr = m->invoke(object, args.values, &ret);
    // Ownership of ret moves to the caller by plain assignment, whatever hr says, so ret must not
    // be cleared as well. result must come in initialised, since its old content is released
    // first.
    if (result) {
        VariantClear(result);
        *result = ret;
    } else {
        VariantClear(&ret);
    }
    (void)exception;
    return hr;
}

}  // namespace com
