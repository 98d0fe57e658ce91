// BSTR texts: allocation, length, and the conversion between UTF-8 (the engine's text) and UTF-16 (the
// automation interface's), done only at that boundary.
#pragma once
#include <string>
#include <string_view>

#include "platform/com/com_types.h"

namespace com {

// A new BSTR of `length` characters copied from `text` (or zero-filled when text is null); null when
// memory cannot be had.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// A new BSTR of a NUL-terminated text (null for a null text).
BSTR SysAllocString(const OLECHAR* text);
void SysFreeString(BSTR text);
// The number of characters (0 for null).
UINT SysStringLen(BSTR text);

// UTF-8 to a new BSTR; invalid bytes become U+FFFD.
BSTR bstr_from_utf8(std::string_view text);
// A BSTR (null: empty) to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string bstr_to_utf8(BSTR text);
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace com
