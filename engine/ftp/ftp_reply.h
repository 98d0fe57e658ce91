// Rules for the replies and commands of an FTP control connection, shared by every FTP step. The grammar of a
// reply and its reading are those of every line-based protocol (engine/client/line_reply.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

// Lines of preliminary greetings ("120 ready in a moment") taken before the greeting itself; more fail the connect.
constexpr int FTP_PRELIMINARY_MAX = 50;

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

// The form of a command line for the log: a "PASS" or "ACCT" command shows "PASS (hidden)" or "ACCT (hidden)"
// instead of the secret, whatever case it was written in.
std::string ftp_command_log_text(std::string_view command);

}  // namespace engine
