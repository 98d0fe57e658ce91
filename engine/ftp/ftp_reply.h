// Rules for the replies and commands of an FTP control connection, shared by every FTP step.
//
// A reply is one or more lines "ddd text" (a single line; "ddd" alone too) or "ddd-text" ... "ddd text" (a
// multi-line reply whose last line carries the same code and a blank). Received text may hold several replies one after the
// other (a preliminary 1xx reply and the final one in one read): the text is a complete reply when it ends
// with a line feed and its last line ends a reply; the code is that last reply's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

// Longest piece of a reply line that is logged or examined at a time.
constexpr std::size_t FTP_LINE_MAX = 390;
// Received reply text larger than this is refused (a peer that never ends its reply, or sends one reply after
// another without waiting for a command).
constexpr std::size_t FTP_REPLY_MAX = 65536;
// Lines of preliminary greetings ("120 ready in a moment") taken before the greeting itself; more fail the connect.
constexpr int FTP_PRELIMINARY_MAX = 50;

// 1 and the code when `text` is a complete reply, else 0 (code 0).
// Inside a multi-line reply only a line beginning with the same three digits and a blank ends it; lines
// outside any reply that do not look like reply lines are passed over.
int ftp_reply_scan(std::string_view text, int* code);
// The last line of `text` without its line end (CR LF or LF); empty when `text` does not end with LF.
std::string_view ftp_reply_last_line(std::string_view text);
// 0 and the text between the first double quote of `line` and the quote that closes it (one followed by a
// blank or the end of the line). A quote inside the text comes doubled (""); a server that writes it single
// leaves a quote inside a word, and the text then runs to the last quote that ends a word (or, when none
// follows, to that lone quote). 1 when there is no second quote (out empty).
int ftp_line_quoted(std::string_view line, std::string* out);
// 0 and the second word of `line` (after its first blank, up to the next blank or the end); 1 when the line
// has no blank (out empty).
int ftp_line_word(std::string_view line, std::string* out);

// 0 and the size a preliminary reply (1xx) to "RETR" announces as "(N bytes)", or "(1 byte)" (vsftpd, proftpd
// and others: "150 Opening BINARY mode data connection for f (N bytes)."); 1 when no such line is in `reply`.
int ftp_reply_announced_size(std::string_view reply, std::uint64_t* size);

// True when `text` may go into a command line: no CR, LF or NUL, which would end the command early and
// let the rest be read as a command of its own.
bool ftp_text_is_safe(std::string_view text);
// The form of a command line for the log: a "PASS" or "ACCT" command shows "PASS (hidden)" or "ACCT (hidden)"
// instead of the secret, whatever case it was written in.
std::string ftp_command_log_text(std::string_view command);

}  // namespace engine
