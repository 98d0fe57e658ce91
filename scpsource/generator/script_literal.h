// Every value a generated script holds is written through the literal emitter of its language,
// so that no file name, pattern or password can end a literal early or change the script:
//   script language  "..." with \\ and \" (the tokenizer's escapes); bytes pass through unchanged.
//                    A line end, NUL or DEL cannot be held (the reader ends a line or the input there).
//   VBScript         "..." with "" for a quote; characters outside printable ASCII as ChrW(n) joined
//                    with &, so the file stays ASCII (cscript reads scripts in the ANSI code page).
//   C#               "..." with \\ and \"; characters outside printable ASCII as \uXXXX (UTF-16).
// Texts for VBScript and C# must be valid UTF-8.
#pragma once
#include <string>
#include <string_view>

namespace scriptgen {

// out := the literal of `value` in the language (LANG_SCRIPT, LANG_VBSCRIPT, LANG_CSHARP): true,
// or false with the reason in *error (out unchanged).
bool gen_literal(int language, std::string_view value, std::string& out, std::string* error = nullptr);

// A text shown inside a comment line: unchanged for the script language; for VBScript and C# every
// character outside printable ASCII becomes '?'. Callers never pass line ends (names are checked first).
std::string gen_comment_text(int language, std::string_view text);

// Decodes UTF-8 into code points; false at the first invalid sequence (overlong forms, surrogates and
// values above U+10FFFF are invalid).
bool gen_utf8_decode(std::string_view text, std::u32string& out);

}  // namespace scriptgen
