// The pieces of a mail's text: body lines, header forms, dates, ids, attachment names and the checks before a send.
#include "engine/mail/mail_format.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <set>
#include <string>
#include <vector>

#include "base/base64.h"
#include "engine/mail/mail_message.h"

using namespace engine;

namespace {

using Lines = std::vector<std::string>;

// CRLF counts as one line end, and so does a lone CR or LF. A line end at the very end adds no
// empty line after it, yet an empty text still gives one empty line.
TEST(MailLines, TextsAreSplitAtEveryLineEnd) {
    const struct {
        const char* text;
        Lines lines;
    } cases[] = {
        {"one line", {"one line"}},
        {"", {""}},
        {"a\r\nb", {"a", "b"}},
        {"a\nb\rc", {"a", "b", "c"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"ends with a line end\r\n", {"ends with a line end"}},
        {"\n", {""}},
        // A text that would end the message early on the wire is only lines, each dot-stuffed later.
        {"before\r\n.\r\nMAIL FROM:<x@y>", {"before", ".", "MAIL FROM:<x@y>"}},
    };
    for (const auto& c : cases) {
        // New for each case, so lines from the case before cannot mix into the comparison.
        Lines lines;
        mail_split_lines(c.text, lines);
        EXPECT_EQ(lines, c.lines) << c.text;
    }
}

TEST(MailLines, WireFormsStuffLeadingDots) {
    // All four calls append to the same string, so the result also shows that each adds exactly
    // one CRLF. Only a dot at the start is doubled: "a.b" stays as it is.
    std::string out;
    mail_append_wire_line(out, ".");
    mail_append_wire_line(out, ". x");
    mail_append_wire_line(out, "a.b");
    mail_append_wire_line(out, "");
    EXPECT_EQ(out, "..\r\n.. x\r\na.b\r\n\r\n");
}

TEST(MailLines, QuotedPrintableKeepsEveryByteAndShortLines) {
    EXPECT_TRUE(mail_line_needs_encoding("gr\xC3\xBC\xC3\x9F"));
    // 999 is one past the longest line that may go out unencoded; the 998 below is the longest
    // that may.
    EXPECT_TRUE(mail_line_needs_encoding(std::string(999, 'a')));
    // The length 3 is needed because a string built from the bare literal would stop at the NUL
    // and hold only "a".
    EXPECT_TRUE(mail_line_needs_encoding(std::string("a\0b", 3)));
    EXPECT_FALSE(mail_line_needs_encoding(std::string(998, 'a')));
    EXPECT_FALSE(mail_line_needs_encoding("tab\tand = signs are fine"));

    std::string out;
    // "=" starts an escape in this encoding, so a real one becomes "=3D". The space at the end
    // becomes "=20" because mail systems may strip trailing blanks, while inner spaces stay.
    mail_append_qp_line(out, "a=b \xC3\xBC end ");
    EXPECT_EQ(out, "a=3Db =C3=BC end=20\r\n");

    out.clear();
    std::string long_line = "." + std::string(200, 'x');
    mail_append_qp_line(out, long_line);
    std::string joined;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find("\r\n", start);
        std::string line = out.substr(start, end - start);
        EXPECT_LE(line.size(), 77u);  // 76 and a stuffed dot
        // A "=" at the end is a soft break and not part of the text. A real one would read "=3D",
        // so dropping it loses nothing.
        if (line.back() == '=') line.pop_back();
        joined += line;
        start = end + 2;
    }
    EXPECT_EQ(out.substr(0, 2), "..");
    // The stuffed dot is still in the joined text, hence the extra one in front; a mail server
    // would remove it.
    EXPECT_EQ(joined, "." + long_line);
}

TEST(MailHeaders, DisplayNamesAreQuotedOrEncoded) {
    const struct {
        const char* name;
        const char* line;
    } cases[] = {
        {"", "From: <a@example.org>\r\n"},
        {"Ann Smith", "From: Ann Smith <a@example.org>\r\n"},
        {"Doe, John", "From: \"Doe, John\" <a@example.org>\r\n"},
        {"John Q. Public", "From: \"John Q. Public\" <a@example.org>\r\n"},
        {"say \"hi\" \\o/", "From: \"say \\\"hi\\\" \\\\o/\" <a@example.org>\r\n"},
        {"<evil@x>", "From: \"<evil@x>\" <a@example.org>\r\n"},
    };
    // Names with a comma, a period, "@" or angle brackets must be quoted, or they would read as
    // address syntax. Inside the quotes, `"` and a backslash each get a backslash in front.
    for (const auto& c : cases) EXPECT_EQ(mail_header_address("From", c.name, "a@example.org"), c.line) << c.name;

    std::string name =
        "J\xC3\xBCrgen M\xC3\xBCller, Gesch\xC3\xA4"
        "ftsf\xC3\xBChrer der \xE2\x82\xAC-Abteilung";
    std::string line = mail_header_address("To", name, "j@example.org");
    std::string decoded;
    size_t at = 0;
    // Each encoded word is decoded by itself, as a mail reader does, and the white space between
    // words is not part of the name. The opening "=?UTF-8?B?" is 10 characters long and the
    // closing "?=" is 2.
    while ((at = line.find("=?UTF-8?B?", at)) != std::string::npos) {
        size_t end = line.find("?=", at + 10);
        std::string word = line.substr(at + 10, end - at - 10);
        b64_decode(word);
        decoded += word;
        at = end + 2;
    }
    EXPECT_EQ(decoded, name);
    // The address itself must stay outside the encoded words, where a mail program can read it.
    EXPECT_EQ(line.substr(line.size() - 18), " <j@example.org>\r\n");
    // A header line that holds encoded words may have at most 76 characters.
    for (size_t start = 0, end; (end = line.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LT(end - start, 77u) << line;
}

TEST(MailHeaders, SubjectsThatAreNotPlainAsciiAreEncodedWords) {
    EXPECT_EQ(mail_header_subject("Nightly report: 3 files"), "Subject: Nightly report: 3 files\r\n");
    std::string subject = "R\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";
    std::string line = mail_header_subject(subject);
    EXPECT_EQ(line.rfind("Subject: =?UTF-8?B?", 0), 0u);
    // A subject too long for one line is folded into encoded words, never cut.
    std::string long_subject(1200, 's');
    // These are plain ASCII letters, so it is the length alone that calls for encoding here.
    std::string folded = mail_header_subject(long_subject);
    // A CRLF followed by a space continues the same header; without the space the rest would be
    // read as a new one.
    EXPECT_NE(folded.find("\r\n "), std::string::npos);
    for (size_t start = 0, end; (end = folded.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, MAIL_LINE_MAX);
}

TEST(MailHeaders, DateCarriesTheZonesRealOffset) {
    const char* old = getenv("TZ");
    // Copied because the setenv calls below may invalidate the text `old` points to. Afterwards
    // `old` only tells whether the variable was set at all.
    std::string saved = old ? old : "";
    // In these TZ strings the sign is the reverse of the one in the mail: "CET-1" lies an hour
    // ahead of UTC and gives +0100. The last two cases share a zone whose summer time adds only
    // half an hour, +1030 in July and +1100 in January.
    const struct {
        const char* tz;
        time_t when;
        const char* date;
    } cases[] = {
        {"UTC0", 1709647389, "Tue, 05 Mar 2024 14:03:09 +0000"},
        {"CET-1", 1709647389, "Tue, 05 Mar 2024 15:03:09 +0100"},
        {"<+0530>-5:30", 1709647389, "Tue, 05 Mar 2024 19:33:09 +0530"},
        {"<-0330>3:30", 1709647389, "Tue, 05 Mar 2024 10:33:09 -0330"},
        // Daylight saving time: the offset in effect, not the standard one minus a fixed hour.
        {"EST5EDT,M3.2.0,M11.1.0", 1720180800, "Fri, 05 Jul 2024 08:00:00 -0400"},
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", 1720180800, "Fri, 05 Jul 2024 22:30:00 +1030"},
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", 1704067200, "Mon, 01 Jan 2024 11:00:00 +1100"},
    };
    for (const auto& c : cases) {
        setenv("TZ", c.tz, 1);
        // Makes the C library take over the changed variable before the date is made.
        tzset();
        EXPECT_EQ(mail_rfc822_date(c.when), c.date) << c.tz;
    }
    // An unset variable is removed again instead of being set to "", which is a different setting.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // The zone belongs to the whole process, so later tests need it restored too.
    tzset();
}

TEST(MailHeaders, IdsAndBoundariesDifferEveryTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        // Ids and boundaries go into one set, so the 100 values must differ across both kinds and
        // not only within each.
        for (const std::string& s : {mail_message_id_part(), mail_make_boundary()}) {
            ASSERT_EQ(s.size(), 40u);
            EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos) << s;
            // insert reports false for a value already in the set, which is how a repeat is found.
            EXPECT_TRUE(seen.insert(s).second) << s;
        }
    }
}

TEST(MailHeaders, AttachmentNames) {
    EXPECT_EQ(mail_attachment_name("/data/out/report 2024.csv", 1), "report 2024.csv");
    // Nothing follows the last slash, so the name is built from the number passed in.
    EXPECT_EQ(mail_attachment_name("/data/out/", 2), "2_attachment");
    // The number is written in hexadecimal, so 11 becomes "b".
    EXPECT_EQ(mail_attachment_name("", 11), "b_attachment");
    // Only "/" separates folders; a backslash is an ordinary character of the name.
    EXPECT_EQ(mail_attachment_name("name\\with backslash", 1), "name\\with backslash");

    EXPECT_EQ(mail_name_parameter("report.csv"), "name=\"report.csv\"");
    EXPECT_EQ(mail_name_parameter("say \"hi\".txt"), "name=\"say \\\"hi\\\".txt\"");
    // The extended form writes each UTF-8 byte as a percent escape: the two bytes C3 A9 become
    // "%C3%A9" and the space "%20", while letters and the dot stay.
    EXPECT_EQ(mail_name_parameter("caf\xC3\xA9 menu.pdf"), "name*=utf-8''caf%C3%A9%20menu.pdf");
    // A line break in a file name cannot reach the header.
    EXPECT_EQ(mail_name_parameter("a\r\nBcc: x"), "name*=utf-8''a%0D%0ABcc%3A%20x");
}

TEST(MailMessageCheck, LineBreaksAndAngleBracketsAreRefused) {
    // The user and both display names stay empty, so the check that this message passes also shows
    // that they are optional.
    MailMessage good;
    good.server = "mail.example.org";
    good.sender_address = "me@example.org";
    good.recipient_address = "you@example.org";
    good.subject = "Report";
    std::string why;
    EXPECT_TRUE(mail_message_check(good, &why)) << why;

    std::string MailMessage::*fields[] = {&MailMessage::server,         &MailMessage::user,
                                          &MailMessage::sender_name,    &MailMessage::sender_address,
                                          &MailMessage::recipient_name, &MailMessage::recipient_address,
                                          &MailMessage::subject};
    for (auto field : fields)
        for (std::string bad :
             {std::string("x\r\nRCPT TO:<e@vil>"), std::string("x\ny"), std::string("x\ry"), std::string("x\0y", 3)}) {
            // Starts from the good message each time, so a refusal can only come from the one
            // field changed.
            MailMessage m = good;
            m.*field = bad;
            // Emptied so that the text checked next comes from this call and not from the round
            // before.
            why.clear();
            EXPECT_FALSE(mail_message_check(m, &why));
            EXPECT_NE(why.find("line break or NUL"), std::string::npos) << why;
        }
    for (auto field : {&MailMessage::sender_address, &MailMessage::recipient_address}) {
        MailMessage m = good;
        // There is no line break here, but the ">" would close the address early in the SMTP
        // command and turn the rest into a parameter.
        m.*field = "me@example.org> SIZE=1";
        EXPECT_FALSE(mail_message_check(m, &why));
    }
    // The body is lines already, and the password is sent base64-encoded: neither is checked here.
    MailMessage m = good;
    m.password = "pa\r\nss";
    EXPECT_TRUE(mail_message_check(m, &why));
}

}  // namespace
