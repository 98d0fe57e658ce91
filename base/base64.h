// Base64 for mail, authentication and stored passwords.
#pragma once
#include <cstddef>
#include <string>

namespace engine {

// Standard alphabet, "=" padding, no line breaks.
std::string b64_encode(const void* bytes, size_t count);
inline std::string b64_encode(const std::string& bytes) { return b64_encode(bytes.data(), bytes.size()); }

// Decodes text in place and returns the number of bytes produced (text is resized to them).
// "%XX" escapes (two hexadecimal digits) stand for the byte they name, anywhere in the text;
// a "%" not followed by two hexadecimal digits is an ordinary character. Groups of four
// characters give three bytes, or one/two when "=" is the third/fourth; a final group of
// fewer than four characters is dropped. Characters outside the alphabet are not rejected:
// they corrupt the group they are in, so callers check the decoded length.
size_t b64_decode(std::string& text);

}  // namespace engine
