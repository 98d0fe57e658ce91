/*
 * Checks the text side of the FTP control connection without any socket: when received text forms
 * a complete reply, which values can be read from a reply line, and which commands may be sent or
 * logged. Most tests are tables whose rows feed one literal to a parser and compare its return
 * code and output. The line parsers return 0 for found and 1 for not found, while reply_scan
 * returns 1 once a reply is complete. Outputs often start with a wrong value, so a parser that
 * forgets to write its result is caught.
 */
#include "engine/ftp/ftp_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/client/line_reply.h"

using namespace engine;

namespace {

// A reply is complete only if the last line received ends it. "213-size" opens a multi-line reply
// that needs a line with 213 again, so a following "214" leaves it open, and "garbage" after "250
// ok" makes the text incomplete again.
TEST(FtpReplyScan, Table) {
    struct Case {
        const char* text;
        int complete;
        int code;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"220 ready\r\n", 1, 220},
        {"220 ready\n", 1, 220},
        {"220 ready", 0, 0},  // no line feed yet
        {"220 ready\r", 0, 0},
        {"22\r\n", 0, 0},     // too short
        {"213\r\n", 1, 213},  // the code alone
        {"213-size\r\n213\r\n", 1, 213},
        {"213-size\r\n214\r\n", 0, 0},
        {"22x ready\r\n", 0, 0},
        {"220-welcome\r\n", 0, 0},
        {"220-welcome\r\nmore text\r\n", 0, 0},
        {"220-welcome\r\n220 ready\r\n", 1, 220},
        // an unindented "ddd " line of another code inside a multi-line reply does not end it
        {"220-welcome\r\n230 not the end\r\n", 0, 0},
        {"220-welcome\r\n230 not the end\r\n220 ready\r\n", 1, 220},
        {"220-welcome\r\n220-still\r\n220 ready\r\n", 1, 220},
        // a preliminary reply and the final one in one read: the final code counts
        {"120 wait a moment\r\n220 ready\r\n", 1, 220},
        {"150-opening\r\n150 data\r\n226-done\r\n226 bye\r\n", 1, 226},
        {"150-opening\r\n150 data\r\n226-done\r\n", 0, 0},
        // garbage never completes a reply; a reply after it does
        {"hello there\r\n", 0, 0},
        {"hello there\r\n250 ok\r\n", 1, 250},
        {"250 ok\r\ngarbage\r\n", 0, 0},
        {"250 ok\r\n\r\n", 0, 0},
    };
    for (const auto& c : cases) {
        // Starting at -1 proves that the code is set to 0 for an incomplete reply and not merely
        // left alone.
        int code = -1;
        EXPECT_EQ(reply_scan(c.text, &code), c.complete) << c.text;
        EXPECT_EQ(code, c.code) << c.text;
    }
}

TEST(FtpReplyScan, LongLastLineKeepsItsCode) {
    // The line is 1017 characters long before its line end, so a scan that keeps only a short
    // piece of the last line could lose the code at its front.
    std::string text = "257 \"" + std::string(1000, 'a') + "\" is current\r\n";
    int code = 0;
    EXPECT_EQ(reply_scan(text, &code), 1);
    EXPECT_EQ(code, 257);
}

TEST(FtpReplyLine, LastLineQuotedAndWord) {
    EXPECT_EQ(reply_last_line("220-a\r\n220 b c\r\n"), "220 b c");
    // Without a line feed there is no finished line yet, so the result is empty.
    EXPECT_EQ(reply_last_line("220 b"), "");

    struct Case {
        const char* line;
        int quoted_rc;
        const char* quoted;
        int word_rc;
        const char* word;
    };
    // Doubled quotes stand for one, and the last quote outside such a pair closes the name. So
    // "/x"y" gives /x"y, while in "/a"" the two quotes form a pair and nothing closes the name.
    // The word is what follows the code and one blank, up to the next blank: "213 " has an empty
    // word, "213" has none.
    const Case cases[] = {
        {"257 \"/home/a b\" is the current directory", 0, "/home/a b", 0, "\"/home/a"},
        {"257 /home/bob", 1, "", 0, "/home/bob"},
        {"257 \"unterminated", 1, "", 0, "\"unterminated"},
        {"257 \"\"", 0, "", 0, "\"\""},
        // a quote inside the folder name comes doubled, or single from servers that do not double it
        {"257 \"/a \"\"b\"\"\" is current", 0, "/a \"b\"", 0, "\"/a"},
        {"257 \"/say \"hi\" now\" is your current location", 0, "/say \"hi\" now", 0, "\"/say"},
        {"257 \"/x\"y\"", 0, "/x\"y", 0, "\"/x\"y\""},
        {"257 \"/a\"\"", 1, "", 0, "\"/a\"\""},
        {"257 \"/a\"b", 0, "/a", 0, "\"/a\"b"},
        {"257 \"/x\".", 0, "/x", 0, "\"/x\"."},
        {"213 12345", 1, "", 0, "12345"},
        {"213 20240101120000.123 extra", 1, "", 0, "20240101120000.123"},
        {"213 ", 1, "", 0, ""},
        {"213", 1, "", 1, ""},
        {"250 ABCDEF01 file.txt", 1, "", 0, "ABCDEF01"},
    };
    for (const auto& c : cases) {
        // Reset before each call, because both functions must clear the output when they find
        // nothing.
        std::string out = "stale";
        EXPECT_EQ(ftp_line_quoted(c.line, &out), c.quoted_rc) << c.line;
        EXPECT_EQ(out, c.quoted) << c.line;
        out = "stale";
        EXPECT_EQ(ftp_line_word(c.line, &out), c.word_rc) << c.line;
        EXPECT_EQ(out, c.word) << c.line;
    }
}

// The size comes from the last bracket, so "(odd) name (12 bytes)" gives 12. A different unit, a
// non-digit, no digits or a number beyond 64 bits counts as no announcement.
TEST(FtpReplyText, SizeAnnouncedBeforeADownload) {
    const struct {
        const char* reply;
        int rc;
        std::uint64_t size;
    } cases[] = {
        {"150 Opening BINARY mode data connection for big.bin (1073741824 bytes).\r\n", 0, 1073741824},
        {"150 Opening BINARY mode data connection for (odd) name (12 bytes)\r\n", 0, 12},
        {"150 Opening BINARY mode data connection for f (0 bytes)\r\n226 Transfer complete\r\n", 0, 0},
        {"150 Opening BINARY mode data connection for f (1 byte)\r\n", 0, 1},
        {"125 Data connection already open; transfer starting (5368709123 bytes)\r\n", 0, 5368709123ull},
        {"150 Here comes the data\r\n", 1, 0},
        {"150 for f (12 kbytes)\r\n", 1, 0},
        {"150 for f (1x2 bytes)\r\n", 1, 0},
        {"150 for f ( bytes)\r\n", 1, 0},
        {"150 for f (99999999999999999999999 bytes)\r\n", 1, 0},
        {"226 Done (12 bytes)\r\n", 1, 0},  // only a preliminary reply announces
    };
    for (const auto& c : cases) {
        std::uint64_t size = 0;
        EXPECT_EQ(ftp_reply_announced_size(c.reply, &size), c.rc) << c.reply;
        // The value of size after a failure is left open, so callers must look at the return code
        // first.
        if (c.rc == 0) {
            EXPECT_EQ(size, c.size) << c.reply;
        }
    }
}

// A line break inside an argument would end the command early: "a\r\nDELE b" would reach the
// server as two commands.
TEST(FtpCommandText, UnsafeTextAndHiddenPassword) {
    EXPECT_TRUE(reply_command_is_safe("/a b/ü.txt"));
    EXPECT_TRUE(reply_command_is_safe(""));
    EXPECT_FALSE(reply_command_is_safe("a\r\nDELE b"));
    EXPECT_FALSE(reply_command_is_safe("a\nb"));
    EXPECT_FALSE(reply_command_is_safe("a\rb"));
    // The length is given because a string built from the bare literal would stop at the zero byte
    // and hold just "a".
    EXPECT_FALSE(reply_command_is_safe(std::string("a\0b", 3)));

    // The verb is matched in any letter case after leading blanks are dropped, and is logged in
    // capitals. The argument is replaced whole, so not even its length shows.
    EXPECT_EQ(ftp_command_log_text("PASS s3cret"), "PASS (hidden)");
    EXPECT_EQ(ftp_command_log_text("pass s3cret"), "PASS (hidden)");
    EXPECT_EQ(ftp_command_log_text("  PaSs s3cret"), "PASS (hidden)");
    EXPECT_EQ(ftp_command_log_text("ACCT billing-7"), "ACCT (hidden)");
    EXPECT_EQ(ftp_command_log_text("acct billing-7"), "ACCT (hidden)");
    EXPECT_EQ(ftp_command_log_text("PASS\ts3cret"), "PASS (hidden)");  // any blank or control ends the verb
    EXPECT_EQ(ftp_command_log_text("\tPASS\vs3cret"), "PASS (hidden)");
    // The hex escape ends before the "s", which is no hex digit, so the verb is followed by the
    // single byte 1.
    EXPECT_EQ(ftp_command_log_text("PASS\x01s3cret"), "PASS (hidden)");
    EXPECT_EQ(ftp_command_log_text("PASS"), "PASS (hidden)");
    // Only the whole verb counts; a longer word with the same beginning is logged unchanged.
    EXPECT_EQ(ftp_command_log_text("PASSIVE"), "PASSIVE");
    EXPECT_EQ(ftp_command_log_text("ACCTS x"), "ACCTS x");
    EXPECT_EQ(ftp_command_log_text("USER bob"), "USER bob");
}

}  // namespace
