/*
 * Manages the ownership of VARIANT values and converts them to the types that automation members
 * take. variant_convert is the centre: it clears the destination, looks through a by-reference
 * source with variant_deref, then copies, formats or computes the value for the target type.
 * Numbers pass through a long double, read by numeric or text_number, and to_integer rounds and
 * range-checks it. A view from variant_deref borrows its pointers and must not be cleared, while a
 * converted or copied destination owns its content until VariantClear.
 */
#include "platform/com/variant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/com/bstr.h"

namespace com {

void VariantInit(VARIANT* v) {
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

// A by-reference variant has the VT_BYREF bit in vt and so matches no case: the pointer is dropped
// and what it points at stays the caller's.
HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_POINTER;
    switch (v->vt) {
        case VT_BSTR: SysFreeString(v->bstrVal); break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            if (v->punkVal) v->punkVal->Release();
            break;
        default: break;
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_POINTER;
    if (dest == src) return S_OK;
    VariantClear(dest);
    VARIANT copy = *src;
    if (src->vt == VT_BSTR && src->bstrVal) {
        // Allocating by length keeps NULs inside the text. dest was emptied beforehand, so a
        // failed allocation leaves it a valid VT_EMPTY.
        copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) && src->punkVal) {
        src->punkVal->AddRef();
    }
    *dest = copy;
    return S_OK;
}

// Follows at most one reference: a referenced variant is taken whole, other types are read through
// the matching pointer. A source without VT_BYREF is passed on as it is, so variant_convert can
// call this again on the view DispInvoke has already made.
HRESULT variant_deref(const VARIANT& src, VARIANT* view) {
    VariantInit(view);
    if (!(src.vt & VT_BYREF)) {
        *view = src;
        return S_OK;
    }
    if (!src.byref) return DISP_E_BADVARTYPE;
    VARTYPE base = src.vt & VT_TYPEMASK;
    view->vt = base;
    switch (base) {
        case VT_VARIANT:
            if (src.pvarVal->vt & VT_BYREF) return DISP_E_BADVARTYPE;  // one level only
            *view = *src.pvarVal;
            return S_OK;
        case VT_BSTR: view->bstrVal = *src.pbstrVal; return S_OK;
        case VT_I2: view->iVal = *src.piVal; return S_OK;
        case VT_UI2: view->uiVal = *static_cast<std::uint16_t*>(src.byref); return S_OK;
        case VT_I4:
        case VT_INT: view->lVal = *src.plVal; return S_OK;
        case VT_UI4:
        case VT_UINT: view->uintVal = *src.puintVal; return S_OK;
        case VT_I1:
        case VT_UI1: view->bVal = *static_cast<std::uint8_t*>(src.byref); return S_OK;
        case VT_I8:
        case VT_UI8: view->llVal = *static_cast<std::int64_t*>(src.byref); return S_OK;
        case VT_R4: view->fltVal = *static_cast<float*>(src.byref); return S_OK;
        case VT_R8: view->dblVal = *src.pdblVal; return S_OK;
        case VT_BOOL: view->boolVal = *src.pboolVal; return S_OK;
        case VT_ERROR: view->scode = *static_cast<HRESULT*>(src.byref); return S_OK;
        case VT_DISPATCH:
        case VT_UNKNOWN: view->punkVal = *src.ppunkVal; return S_OK;
        default: VariantInit(view); return DISP_E_BADVARTYPE;
    }
}

namespace {

enum class Num { None, Int, Real };

// The numeric value of a (dereferenced) variant: integers exactly, reals as doubles.
Num numeric(const VARIANT& v, long double& value) {
    switch (v.vt) {
        case VT_EMPTY: value = 0; return Num::Int;
        case VT_I1: value = v.cVal; return Num::Int;
        case VT_UI1: value = v.bVal; return Num::Int;
        case VT_I2: value = v.iVal; return Num::Int;
        case VT_UI2: value = v.uiVal; return Num::Int;
        case VT_I4:
        case VT_INT: value = v.lVal; return Num::Int;
        case VT_UI4:
        case VT_UINT: value = v.uintVal; return Num::Int;
        case VT_I8: value = static_cast<long double>(v.llVal); return Num::Int;
        case VT_UI8: value = static_cast<long double>(v.ullVal); return Num::Int;
        // True counts as -1, like VARIANT_TRUE, so it converts to -1 for VT_I4 but fails with
        // DISP_E_OVERFLOW for VT_UINT.
        case VT_BOOL: value = v.boolVal ? -1 : 0; return Num::Int;
        case VT_R4: value = v.fltVal; return Num::Real;
        case VT_R8: value = v.dblVal; return Num::Real;
        default: return Num::None;
    }
}

// A decimal text (blanks around it allowed) as a number; false when it is not one.
bool text_number(const std::string& text, long double& value) {
    const char* s = text.c_str();
    while (*s == ' ' || *s == '\t') ++s;
    if (!*s) return false;
    char* end = nullptr;
    errno = 0;
    // strtold also accepts "inf" and "nan", which the final isfinite test refuses. Text such as
    // "12px" stops at the "p" and fails the end test.
    value = std::strtold(s, &end);
    if (end == s || errno == ERANGE) return false;
    while (*end == ' ' || *end == '\t') ++end;
    return *end == 0 && std::isfinite(value);
}

// b must already be in lower case, as only a is folded.
bool equals_ignoring_case(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

HRESULT to_integer(const VARIANT& v, long double low, long double high, long double& out) {
    long double value = 0;
    Num kind = numeric(v, value);
    if (kind == Num::None) {
        if (v.vt != VT_BSTR || !text_number(bstr_to_utf8(v.bstrVal), value)) return DISP_E_TYPEMISMATCH;
        kind = Num::Real;
    }
    if (kind == Num::Real) value = std::nearbyint(value);  // banker's rounding, as automation rounds
    // The limits apply after rounding: 2.5 gives 2 and 3.5 gives 4, while 4294967295.4 still fits
    // VT_UINT and 4294967295.5 rounds up to 4294967296 and overflows.
    if (value < low || value > high) return DISP_E_OVERFLOW;
    out = value;
    return S_OK;
}

}  // namespace

// dest must be initialised, since its old value is released, and source must not depend on that
// value. On failure dest is left VT_EMPTY, because it is filled only once the conversion has
// succeeded.
HRESULT variant_convert(VARIANT* dest, const VARIANT& source, VARTYPE target) {
    VariantClear(dest);
    VARIANT v;
    if (HRESULT hr = variant_deref(source, &v); FAILED(hr)) return hr;
    switch (target) {
        case VT_VARIANT: return VariantCopy(dest, &v);
        case VT_BSTR: {
            if (v.vt == VT_BSTR) return VariantCopy(dest, &v);
            std::string text;
            long double value = 0;
            Num kind = numeric(v, value);
            // Empty and boolean are tested before the integer case because numeric reports both as
            // Num::Int; otherwise they would read "0" and "-1" instead of "" and "True".
            if (v.vt == VT_EMPTY) {
                text.clear();
            } else if (v.vt == VT_BOOL) {
                text = v.boolVal ? "True" : "False";
            } else if (kind == Num::Int) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%.0Lf", value);
                text = buf;
            } else if (kind == Num::Real) {
                char buf[40];
                // Fifteen significant digits hide the binary tail of a double, so 0.1 is written
                // "0.1".
                std::snprintf(buf, sizeof buf, "%.15Lg", value);
                text = buf;
            } else {
                return DISP_E_TYPEMISMATCH;
            }
            BSTR b = bstr_from_utf8(text);
            if (!b) return E_OUTOFMEMORY;
            dest->vt = VT_BSTR;
            dest->bstrVal = b;
            return S_OK;
        }
        case VT_UINT: {
            long double value = 0;
            if (HRESULT hr = to_integer(v, 0, 4294967295.0L, value); FAILED(hr)) return hr;
            dest->vt = VT_UINT;
            dest->uintVal = static_cast<std::uint32_t>(value);
            return S_OK;
        }
        case VT_I4: {
            long double value = 0;
            if (HRESULT hr = to_integer(v, -2147483648.0L, 2147483647.0L, value); FAILED(hr)) return hr;
            dest->vt = VT_I4;
            dest->lVal = static_cast<std::int32_t>(value);
            return S_OK;
        }
        case VT_BOOL: {
            long double value = 0;
            bool truth = false;
            // Numbers are compared with zero unrounded, so 0.5 is true; VT_EMPTY is false. Text is
            // tried as a word, then as a number: "0" gives false, and an empty text is a type
            // mismatch.
            if (numeric(v, value) != Num::None) {
                truth = value != 0;
            } else if (v.vt == VT_BSTR) {
                std::string text = bstr_to_utf8(v.bstrVal);
                if (equals_ignoring_case(text, "true"))
                    truth = true;
                else if (equals_ignoring_case(text, "false"))
                    truth = false;
                else if (text_number(text, value))
                    truth = value != 0;
                else
                    return DISP_E_TYPEMISMATCH;
            } else {
                return DISP_E_TYPEMISMATCH;
            }
            dest->vt = VT_BOOL;
            dest->boolVal = truth ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
        default: return DISP_E_BADVARTYPE;
    }
}

}  // namespace com
