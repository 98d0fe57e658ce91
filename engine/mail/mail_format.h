// The pieces of a mail's text: the Date header, message ids and MIME boundaries, address and subject headers,
// attachment names, and the line forms of the body on the wire.
//
// Header texts are UTF-8. Display names and subjects that are not plain ASCII are sent as RFC 2047 encoded words
// (UTF-8, base64), folded onto continuation lines; a display name holding characters with a meaning in an address
// header (a comma, quotes, '@', ...) is sent as a quoted string. Every line these functions produce ends with
// CR LF and stays below the 998 characters that SMTP allows.
#pragma once
#include <ctime>
#include <string>
#include <string_view>

namespace engine {

// Longest line of a mail (without its CR LF) that SMTP servers must accept.
constexpr size_t MAIL_LINE_MAX = 998;
// Bytes of an attachment that make one base64 line of 76 characters.
constexpr size_t MAIL_BASE64_PIECE = 57;

// "Tue, 05 Mar 2024 14:03:09 +0100": the local time of `when` with the zone's real offset from UTC (UTC itself is
// "+0000").
std::string mail_rfc822_date(std::time_t when);
// 40 lowercase hexadecimal characters, new for every call (fresh random bytes over the current time): the unique
// part of a message id and a MIME boundary. Empty when the random generator fails.
std::string mail_message_id_part();
std::string mail_make_boundary();

// A whole address header: "From: Name <address>\r\n", or "From: <address>\r\n" without a name.
std::string mail_header_address(std::string_view field, std::string_view name, std::string_view address);
// "Subject: ...\r\n", encoded when it is not printable ASCII or too long for one line.
std::string mail_header_subject(std::string_view subject);

// The name an attachment goes by: the path's last component, or the attachment's number (counted from 1) in
// lowercase hexadecimal followed by "_attachment" when the path ends in '/' or is empty.
std::string mail_attachment_name(std::string_view path, size_t number);
// The Content-Type parameter that names an attachment: name="..." for printable ASCII (quotes and backslashes
// escaped), else the RFC 2231 form name*=utf-8''... with every other byte percent-encoded.
std::string mail_name_parameter(std::string_view name);

// True when a body line cannot go out as it is in 7-bit text: it holds a byte above 127, a control character other
// than TAB, or more than MAIL_LINE_MAX characters.
bool mail_line_needs_encoding(std::string_view line);
// Appends a line as it goes on the wire during DATA: with one more '.' in front when it begins with '.', then CR LF.
void mail_append_wire_line(std::string& out, std::string_view line);
// Appends a body line in quoted-printable form: lines of at most 76 characters (soft breaks "="), each put on the
// wire as mail_append_wire_line does.
void mail_append_qp_line(std::string& out, std::string_view line);

}  // namespace engine
