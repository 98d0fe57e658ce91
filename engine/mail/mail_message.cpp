/*
 * Prepares and checks message data before it reaches the wire, and passes log lines on. Splitting
 * removes line ends from body text, while the check refuses them in the single-line fields.
 */
#include "engine/mail/mail_message.h"

#include "engine/client/line_reply.h"

namespace engine {

void mail_split_lines(std::string_view text, std::vector<std::string>& lines) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            return;
        }
        lines.emplace_back(text.substr(start, end - start));
        // CR LF is skipped as a pair, so "a\r\n\r\nb" gives "a", "" and "b" rather than extra
        // empty lines.
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    if (text.empty()) lines.emplace_back();
}

bool mail_message_check(const MailMessage& m, std::string* why) {
    const struct {
        const char* what;
        const std::string& text;
    } texts[] = {
        {"server name", m.server},
        {"user name", m.user},
        {"sender name", m.sender_name},
        {"sender address", m.sender_address},
        {"recipient name", m.recipient_name},
        {"recipient address", m.recipient_address},
        {"subject", m.subject},
    };
    for (const auto& t : texts)
        if (!reply_command_is_safe(t.text)) {
            *why = std::string("its ") + t.what + " contains a line break or NUL character";
            return false;
        }
    // Indexes 3 and 5 are the sender and recipient address, so reordering the table means changing
    // them too. Display names may hold angle brackets, since phrase quotes or encodes them.
    for (const auto& t : {texts[3], texts[5]})
        if (t.text.find_first_of("<>") != std::string::npos) {
            *why = std::string("its ") + t.what + " contains '<' or '>'";
            return false;
        }
    return true;
}

void mail_log(const MailMessage& message, int whole_line, const std::string& text, int category) {
    if (message.log_enabled == 1) engine_log_text(message.log_cb, message.log_user, category, text, whole_line);
}

}  // namespace engine
