// Texts of archive entry names: UTF-8 checks, the old DOS code page, case-blind comparison.
#pragma once
#include <string>
#include <string_view>

namespace engine {

// True when the bytes are valid UTF-8.
bool name_is_utf8(std::string_view name);
// True when a name holds bytes above 127 and is valid UTF-8: a zip entry then carries the UTF-8 flag.
bool name_needs_utf8_flag(std::string_view name);
// A name in code page 437 (zip entries written without the UTF-8 flag by DOS tools) as UTF-8.
std::string name_from_cp437(std::string_view name);
// ASCII comparison without regard to case.
bool name_equal_nocase(std::string_view a, std::string_view b);

}  // namespace engine
