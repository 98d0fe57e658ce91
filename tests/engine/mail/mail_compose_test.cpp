// The mail text as it goes out during DATA, made without a server.
#include "engine/mail/mail_compose.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "base/base64.h"
#include "support/linked_folder.h"
#include "support/temp_dir.h"

using namespace engine;

namespace {

// Fixed so that the Date line has a known month and year. It is 14:03:09 UTC on 5 March 2024, far
// enough inside the month that no time zone moves it out of March.
constexpr std::time_t NOW = 1709647389;

// The recipient gets no display name, which is why the To line expected below is only an address
// in angle brackets.
MailMessage message(std::vector<std::string> body, std::vector<std::string> attachments = {}) {
    MailMessage m;
    m.sender_name = "Sam Sender";
    m.sender_address = "sam@example.org";
    m.recipient_address = "rita@example.org";
    m.subject = "Hello";
    m.body = std::move(body);
    m.attachments = std::move(attachments);
    return m;
}

// The whole mail in one text, as the mail client reads it during DATA: 0, or 1 with the reason in *error.
int mail_compose_text(const MailMessage& message, std::string& out, std::string* error) {
    // One composer serves one mail, in the order begin, read until 0, end.
    MailComposer c;
    // Cleared before anything can fail, so a caller that reuses the string, as the
    // unreadable-attachment test does, never sees the text of an earlier mail.
    out.clear();
    int result = 0;
    // When begin fails, nothing is read, but control still reaches the check of `failed` and the
    // call to end.
    if (mail_compose_begin(c, message, "10.0.0.5", NOW) == 0) {
        uint8_t block[16384];
        while (size_t n = mail_compose_read(c, block, sizeof block)) out.append(reinterpret_cast<char*>(block), n);
    }
    // A read returns 0 both at the end of the mail and after a failure, so only this flag tells a
    // complete mail from a broken-off one.
    if (c.failed) {
        *error = c.error_text;
        result = 1;
    }
    mail_compose_end(c);
    return result;
}

// EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in a
// function that returns a string. After a failure the caller gets whatever text was made.
std::string compose(const MailMessage& m) {
    std::string out, error;
    EXPECT_EQ(mail_compose_text(m, out, &error), 0) << error;
    return out;
}

// Splits at CRLF only, so a bare CR or LF stays visible inside its line. Text after the last CRLF
// is dropped: "a\r\n\r\nb" gives "a" and "".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0, end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The text between the headers of a base64 part and the next boundary line, decoded.
std::string decode_part(const std::string& mail, size_t part_start) {
    size_t data = mail.find("\r\n\r\n", part_start) + 4;
    // The base64 alphabet has no '-', so the first CRLF followed by two dashes is the boundary and
    // cannot be part of the data.
    size_t end = mail.find("\r\n--", data);
    std::string encoded;
    // The 2 added to the length keeps the CRLF after the last data line; without it lines_of would
    // drop that line.
    for (const std::string& line : lines_of(mail.substr(data, end - data + 2))) {
        EXPECT_LE(line.size(), 76u);
        encoded += line;
    }
    // Decodes in place, so `encoded` holds the plain bytes from here on.
    b64_decode(encoded);
    return encoded;
}

TEST(MailCompose, PlainMailHasNoMimeHeadersAndStuffedLines) {
    std::string mail = compose(message({"line one", ".", ". x", "", "last"}));
    std::vector<std::string> lines = lines_of(mail);
    // Five headers, the blank line, five body lines and the closing dot make 12.
    ASSERT_EQ(lines.size(), 12u) << mail;
    EXPECT_EQ(lines[0], "From: Sam Sender <sam@example.org>");
    EXPECT_EQ(lines[1], "To: <rita@example.org>");
    EXPECT_EQ(lines[2], "Subject: Hello");
    EXPECT_EQ(lines[3].rfind("Date: ", 0), 0u);
    EXPECT_EQ(lines[3].size(), 37u) << lines[3];  // "Date: Tue, 05 Mar 2024 14:03:09 +0000"
    // The date is written in the zone of the machine running the test, so only the month and year
    // are compared, not the hour.
    EXPECT_NE(lines[3].find(" Mar 2024 "), std::string::npos) << lines[3];
    ASSERT_EQ(lines[4].size(), 13u + 40 + 10) << lines[4];
    EXPECT_EQ(lines[4].substr(0, 13), "Message-ID: <");
    EXPECT_EQ(lines[4].substr(13, 40).find_first_not_of("0123456789abcdef"), std::string::npos) << lines[4];
    EXPECT_EQ(lines[4].substr(53), "@10.0.0.5>");
    // The first blank line ends the headers. Body lines that begin with a dot get a second one,
    // and only the dot that ends the mail stays single.
    EXPECT_EQ(mail.substr(mail.find("\r\n\r\n")), "\r\n\r\nline one\r\n..\r\n.. x\r\n\r\nlast\r\n.\r\n");
    EXPECT_EQ(mail.find("MIME"), std::string::npos);
}

TEST(MailCompose, NoTextCanEndTheMailEarly) {
    MailMessage m = message({});
    // A lone dot follows a CRLF, an LF and a CR here, so each kind of line end gets its chance to
    // form the end mark.
    mail_split_lines("a\r\n.\r\nQUIT\r\n.\nRSET\r.", m.body);
    std::string mail = compose(m);
    // find gives the first match, so finding it in the last 5 bytes proves that no earlier end
    // mark exists. A stuffed "\r\n..\r\n" does not match.
    EXPECT_EQ(mail.find("\r\n.\r\n"), mail.size() - 5) << mail;
    EXPECT_NE(mail.find("\r\n..\r\nQUIT\r\n..\r\nRSET\r\n..\r\n.\r\n"), std::string::npos) << mail;
}

TEST(MailCompose, EmptyMailEndsRightAfterTheHeaders) {
    std::string mail = compose(message({}));
    // The ">" closes the Message-ID, the last header. No body lines means not even an empty one
    // between the blank line and the dot.
    EXPECT_EQ(mail.substr(mail.size() - 8), ">\r\n\r\n.\r\n");
}

TEST(MailCompose, TextThatIsNotPlainAsciiGoesAsUtf8QuotedPrintable) {
    // Longer than the 998 characters a mail line may have, so it has to be broken up as well as
    // the first line encoded.
    std::string long_line(1500, 'w');
    std::string mail =
        compose(message({"Gr\xC3\xBC\xC3\x9F"
                         "e",
                         long_line}));
    EXPECT_NE(mail.find("MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                        "Content-Transfer-Encoding: quoted-printable\r\n\r\nGr=C3=BC=C3=9Fe\r\n"),
              std::string::npos)
        << mail;
    for (const std::string& line : lines_of(mail)) EXPECT_LE(line.size(), 998u);
}

TEST(MailCompose, AttachmentsGoAsBase64PartsNamedAfterTheirFiles) {
    testsupport::TempDir dir;
    std::string bytes;
    // 58 bytes are one more than a base64 line of 76 characters holds. The values start at 0 and
    // wrap past 255, so NUL and high bytes are covered.
    for (int i = 0; i < 58; ++i) bytes += static_cast<char>(i * 7);
    testsupport::write_file(dir / "data.bin", bytes);
    testsupport::write_file(dir / "empty.txt", "");
    std::string mail = compose(message({"See the files."}, {dir / "data.bin", dir / "empty.txt"}));

    size_t at = mail.find("Content-Type: Multipart/Mixed; boundary=\"");
    ASSERT_NE(at, std::string::npos) << mail;
    // The boundary is random, so it is read out of the mail: the text searched for is 41
    // characters long, and the 40 after it are the boundary.
    std::string b = mail.substr(at + 41, 40);
    EXPECT_EQ(mail.substr(at + 81, 3), "\"\r\n");
    std::string text_part =
        "MIME-Version: 1.0\r\nContent-Type: Multipart/Mixed; boundary=\"" + b +
        "\"\r\n\r\nThis is a multi-part message in MIME format.\r\n--" + b +
        "\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 7bit\r\n\r\nSee the files.\r\n";
    EXPECT_NE(mail.find(text_part), std::string::npos) << mail;

    size_t first = mail.find("\r\n--" + b +
                             "\r\nContent-Type: Application/Octet-stream; name=\"data.bin\"; "
                             "type=Unknown\r\nContent-Transfer-Encoding: base64\r\n\r\n");
    ASSERT_NE(first, std::string::npos) << mail;
    std::vector<std::string> data_lines = lines_of(mail.substr(mail.find("\r\n\r\n", first) + 4));
    EXPECT_EQ(data_lines[0].size(), 76u);  // 57 bytes
    // A single remaining byte becomes two base64 characters and two "=" of padding.
    EXPECT_EQ(data_lines[1].size(), 4u);   // the 58th
    EXPECT_EQ(decode_part(mail, first), bytes);

    // This position lies inside the part's header, which is enough, since decode_part looks for
    // the next blank line from there.
    size_t second = mail.find("name=\"empty.txt\"");
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(decode_part(mail, second), "");
    // The closing boundary has two more dashes after it. CRLF, dashes, 40 characters, dashes,
    // CRLF, dot and CRLF add up to 51.
    EXPECT_EQ(mail.substr(mail.size() - 51), "\r\n--" + b + "--\r\n.\r\n");
}

TEST(MailCompose, UnreadableAttachmentFailsBeforeAnyText) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "there.txt", "x");
    // The readable file comes first, so an empty `out` shows that the missing second one is
    // noticed before any text is handed out.
    MailMessage m = message({"x"}, {dir / "there.txt", dir / "missing.txt"});
    std::string out, error;
    EXPECT_EQ(mail_compose_text(m, out, &error), 1);
    EXPECT_EQ(out, "");
    EXPECT_NE(error.find(dir / "missing.txt"), std::string::npos) << error;

    m.attachments = {dir.path()};  // a folder is no file to attach
    EXPECT_EQ(mail_compose_text(m, out, &error), 1);

    // A file reached through a link in a folder that another account can change is refused, saying why; through
    // root's folder it goes.
    testsupport::TempDir places;
    const testsupport::LinkedFolder linked = testsupport::link_folder_twice(places.path(), dir.path());
    // The checks above have already run by now; only the link cases are skipped.
    if (!linked.made) GTEST_SKIP() << "a folder of another account needs root to make";
    m.attachments = {linked.theirs + "/there.txt"};
    EXPECT_EQ(mail_compose_text(m, out, &error), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(error, "could not read the attachment " + linked.theirs + "/there.txt: " + linked.refusal());
    m.attachments = {linked.roots + "/there.txt"};
    EXPECT_EQ(mail_compose_text(m, out, &error), 0) << error;
    EXPECT_NE(out.find("name=\"there.txt\""), std::string::npos);
}

TEST(MailCompose, LargeAttachmentIsStreamedInSmallPieces) {
    testsupport::TempDir dir;
    // The odd 11 bytes leave a last line of 35 bytes, which becomes 48 characters with one "=" of
    // padding, so the end of the data is tested too.
    std::string bytes(6 * 1024 * 1024 + 11, '\0');
    // A fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (char& c : bytes) c = static_cast<char>(random());
    testsupport::write_file(dir / "big.bin", bytes);
    MailMessage m = message({"big"}, {dir / "big.bin"});

    MailComposer c;
    ASSERT_EQ(mail_compose_begin(c, m, "10.0.0.5", NOW), 0) << c.error_text;
    std::string mail;
    std::vector<uint8_t> block(32768);
    size_t largest_buffer = 0;
    while (size_t n = mail_compose_read(c, block.data(), block.size())) {
        mail.append(reinterpret_cast<const char*>(block.data()), n);
        // Capacity is measured instead of size because it shows the memory held even when the
        // buffers are nearly empty between reads.
        largest_buffer = std::max(largest_buffer, c.pending.capacity() + c.carry.capacity());
    }
    EXPECT_EQ(c.failed, 0) << c.error_text;
    mail_compose_end(c);
    EXPECT_LT(largest_buffer, 512u * 1024) << "the composer holds far more than a few blocks";
    EXPECT_EQ(decode_part(mail, mail.find("name=\"big.bin\"")), bytes);
}

// A file another program cuts short or extends while the mail is sent: the mail fails before its end instead of
// going out as a well-formed attachment that holds the wrong bytes.
TEST(MailCompose, AttachmentThatChangesSizeWhileReadFailsTheMail) {
    testsupport::TempDir dir;
    const std::string path = dir / "moving.bin";
    for (const bool shrink : {true, false}) {
        SCOPED_TRACE(shrink ? "cut short" : "grown");
        // Written anew in each round, since the first round leaves the file cut to 100 KiB.
        testsupport::write_file(path, std::string(2 * 1024 * 1024, 'a'));
        MailMessage m = message({"x"}, {path});
        MailComposer c;
        ASSERT_EQ(mail_compose_begin(c, m, "10.0.0.5", NOW), 0) << c.error_text;
        std::vector<uint8_t> block(32768);
        std::string mail;
        // Four reads give at most 128 KiB of text, while 2 MiB of data need more than 2.6 MiB as
        // base64, so the file changes in the middle of its part.
        for (int i = 0; i < 4; ++i) {
            size_t n = mail_compose_read(c, block.data(), block.size());
            mail.append(reinterpret_cast<const char*>(block.data()), n);
        }
        // Makes sure the attachment has been started; otherwise the change would not be one made
        // during reading.
        ASSERT_NE(mail.find("name=\"moving.bin\""), std::string::npos);
        if (shrink)
            ASSERT_EQ(::truncate(path.c_str(), 100 * 1024), 0);
        else
            testsupport::write_file(path, std::string(3 * 1024 * 1024, 'b'));
        while (size_t n = mail_compose_read(c, block.data(), block.size()))
            mail.append(reinterpret_cast<const char*>(block.data()), n);
        EXPECT_EQ(c.failed, 1);
        EXPECT_EQ(c.error_text, "the attachment " + path + " changed size while it was read");
        // Without the line holding a single dot, the receiving server has no complete message to
        // accept.
        EXPECT_EQ(mail.find("\r\n.\r\n"), std::string::npos) << "the mail must not be ended";
        mail_compose_end(c);
    }
}

}  // namespace
