// Telling ASCII-armoured OpenPGP files from binary ones.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace engine {

// Reads the next text line (ended by LF, CR or CR LF) into `line`, keeping at most 255 characters;
// trailing blanks are dropped unless the part cut off held something else. False at the end of the
// file.
bool pgp_read_line(std::string& line, std::FILE* file);
// An armour header line "Key: value" (the key of letters, digits and '-', beginning with a letter):
// 0 a known header (Charset, Version, Comment, MessageID, or Hash naming a known hash), above 0
// another header, -1 not a header line, -3 a Hash header naming a hash outside the known ones.
int pgp_armour_header_check(const std::string& line);
// Reads the header lines after a BEGIN line up to the first line of the body, which it leaves in
// `line`: 0, or -1 when the headers are not well formed or the file ends.
int pgp_armour_headers_skip(std::string& line, std::FILE* file);
// Decodes one line of base 64 ("=" and "==" padding, also written "=3D"): 0, or -1.
int pgp_armour_decode_line(const std::string& text, std::vector<uint8_t>& bytes);
// 1 when the file holds ASCII-armoured OpenPGP data (a cleartext-signed message, or an armour block
// with well-formed headers and base 64), 0 otherwise (also when it cannot be read).
int pgp_armour_check(const std::string& path);
// 1 when "BEGIN PGP" (letters in either case, one blank) starts within the first 259 bytes of the
// file: decryption then takes the file for armoured.
int pgp_armour_sniff(const std::string& path);

}  // namespace engine
