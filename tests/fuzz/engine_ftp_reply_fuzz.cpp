// Server replies on an FTP control connection are outside input: the reply scan, the last line and the
// word and quoted-path readers must hold their promises on any bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/client/line_reply.h"
#include "engine/ftp/ftp_reply.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    int code = -1;
    int complete = engine::reply_scan(text, &code);
    std::string_view last = engine::reply_last_line(text);
    if (complete) {
        // A complete reply ends with a line feed, and its last line is "ddd " or a bare "ddd" with the reported
        // code.
        check(!text.empty() && text.back() == '\n');
        check(code >= 0 && code <= 999);
        check(last.size() == 3 || (last.size() >= 4 && last[3] == ' '));
        check((last[0] - '0') * 100 + (last[1] - '0') * 10 + (last[2] - '0') == code);
    } else {
        check(code == 0);
    }
    std::string word, quoted;
    if (engine::ftp_line_word(last, &word) == 0) check(last.find(word) != std::string_view::npos);
    if (engine::ftp_line_quoted(last, &quoted) == 0) {
        // The name stands quoted in the line, its inner quotes doubled or as they are.
        std::string doubled = "\"";
        for (char c : quoted) doubled += c == '"' ? std::string("\"\"") : std::string(1, c);
        check(last.find(doubled + "\"") != std::string_view::npos ||
              last.find("\"" + quoted + "\"") != std::string_view::npos);
    }
    std::string logged = engine::ftp_command_log_text(text);
    check(logged == "PASS (hidden)" || logged == "ACCT (hidden)" || logged == text);
    return 0;
}
