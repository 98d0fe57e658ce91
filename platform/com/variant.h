// VARIANT values: initialise, clear, copy, and the conversions that late-bound calls apply to their
// arguments.
#pragma once
#include "platform/com/com_types.h"

namespace com {

void VariantInit(VARIANT* v);
// Frees what the variant owns (a BSTR, a reference) and leaves it VT_EMPTY; by-reference values are
// not owned.
HRESULT VariantClear(VARIANT* v);
// Clears `dest`, then copies `src` into it (a new BSTR, a new reference).
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);

// `src` (dereferenced once when it is by reference) converted to `target` (VT_BSTR, VT_UINT, VT_I4,
// VT_BOOL, or VT_VARIANT for an unchanged copy) into `dest`, which is cleared first:
// S_OK, DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW.
HRESULT variant_convert(VARIANT* dest, const VARIANT& src, VARTYPE target);
// `src` with one level of VT_BYREF taken away (a shallow view, owning nothing); DISP_E_BADVARTYPE for
// a by-reference type that is not known.
HRESULT variant_deref(const VARIANT& src, VARIANT* view);

}  // namespace com
