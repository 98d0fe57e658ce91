// Telling armoured OpenPGP files from binary ones: lines, headers, base 64, and the two file tests.
#include "engine/openpgp/pgp_armour.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "support/temp_dir.h"

using namespace engine;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Runs pgp_read_line until it reports the end and returns the lines in order, so a test can
// compare a whole text at once.
std::vector<std::string> armour_lines(const std::string& text) {
    // The stream reads straight from the text's own buffer, so the text must outlive it. Mode "r"
    // never writes there, which is what makes the const_cast acceptable.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(fmemopen(const_cast<char*>(text.data()), text.size(), "r"),
                                                      std::fclose);
    std::vector<std::string> out;
    std::string line;
    while (pgp_read_line(line, f.get())) out.push_back(line);
    return out;
}

TEST(PgpArmour, LinesEndAtLfCrOrCrLfAndAreCutAt255) {
    // The last line counts even without a line end, and CR LF ends one line, not two.
    EXPECT_EQ(armour_lines("a\nb\r\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(armour_lines("trailing  \t\n\n"), (std::vector<std::string>{"trailing", ""}));
    const std::string long_line(255, 'x');
    // What lies past the 255th character is dropped up to the line end; it does not come back as a
    // line of its own.
    EXPECT_EQ(armour_lines(long_line + "yyy\n"), std::vector<std::string>{long_line});
    // Blanks cut off the end are dropped with the line's own trailing blanks; text cut off keeps them.
    EXPECT_EQ(armour_lines(std::string(250, 'x') + "     " + "   \n"), std::vector<std::string>{std::string(250, 'x')});
    // The 250 letters and five blanks fill the 255 exactly. The z beyond the cut means those
    // blanks are not trailing, so they stay.
    EXPECT_EQ(armour_lines(std::string(250, 'x') + "     " + "  z\n"),
              std::vector<std::string>{std::string(250, 'x') + "     "});
}

TEST(PgpArmour, HeaderLines) {
    struct Case {
        const char* line;
        // 0 is a known header, 1 a well-formed one with an unknown name, -3 a Hash value that is
        // not accepted (a list included), and -1 no header at all, such as a base 64 line.
        int result;
    } cases[] = {
        {"Version: GnuPG v2", 0}, {"Comment: hello", 0},    {"Charset: UTF-8", 0},    {"MessageID: 1", 0},
        {"Hash: SHA256", 0},      {"Hash: HAVAL-5-160", 0}, {"Hash: SHA3-256", -3},   {"Hash: SHA256, SHA1", -3},
        {"X-Custom-2: value", 1}, {"2bad: value", -1},      {"Version:no blank", -1}, {"mQINBGB...", -1},
        {": value", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(pgp_armour_header_check(c.line), c.result) << c.line;
}

TEST(PgpArmour, Base64Lines) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(pgp_armour_decode_line("aGVsbG8=", bytes), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello");
    // The same vector is passed again: each successful call replaces its contents, so "hell" does
    // not follow the earlier "hello".
    EXPECT_EQ(pgp_armour_decode_line("aGVsbA==", bytes), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hell");
    // "=3D" is the quoted-printable form of "=", and is taken as padding just like the plain sign.
    EXPECT_EQ(pgp_armour_decode_line("aGVsbA=3D=3D", bytes), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hell");
    EXPECT_EQ(pgp_armour_decode_line("aGVsbG8=3D", bytes), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello");
    // In turn: seven characters instead of eight, padding in the middle, a blank, a foreign
    // character, an empty line, and a single digit, whose 6 bits cannot fill a byte.
    for (const char* bad : {"aGVsbG8", "aGV=bG8=", "aGVs bG8=", "aGVsbG8*", "", "a==="})
        EXPECT_EQ(pgp_armour_decode_line(bad, bytes), -1) << bad;
}

TEST(PgpArmour, FilesThatAreArmouredAndFilesThatAreNot) {
    TempDir dir;
    const std::string body64(64, 'A');  // 48 bytes in base 64
    struct Case {
        const char* name;
        std::string text;
        // nohead.asc and short.asc both lack the blank line after BEGIN; the 64-character first
        // line passes and the 4-character one does not. A signed message passes without any base
        // 64.
        int armoured;
    } cases[] = {
        {"key.asc", "-----BEGIN PGP PUBLIC KEY BLOCK-----\nVersion: X 1\n\n" + body64 + "\n" + body64 + "\n", 1},
        {"crlf.asc",
         "junk before\r\n-----BEGIN PGP MESSAGE-----\r\nComment: a\r\n  continued\r\n\r\n" + body64 + "\r\n", 1},
        {"nohead.asc", "-----BEGIN PGP MESSAGE-----\n" + body64 + "\n" + body64 + "\n", 1},
        {"badhash.asc", "-----BEGIN PGP PUBLIC KEY BLOCK-----\nHash: WHIRLPOOL\n\n" + body64 + "\n", 0},
        {"short.asc", "-----BEGIN PGP MESSAGE-----\nAAAA\n" + body64 + "\n", 0},
        {"notb64.asc", "-----BEGIN PGP MESSAGE-----\n\nnot base 64!\n", 0},
        {"signed.asc", "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\ntext\n", 1},
        {"plain.txt", "nothing here\n", 0},
        {"binary.pgp", std::string("\x99\x01\x0d\x04", 4) + std::string(300, '\0'), 0},
    };
    for (const Case& c : cases) {
        write_file(dir / c.name, c.text);
        EXPECT_EQ(pgp_armour_check(dir / c.name), c.armoured) << c.name;
    }
    // A file that cannot be opened gives 0, the same answer as one that is not armoured.
    EXPECT_EQ(pgp_armour_check(dir / "missing"), 0);
}

TEST(PgpArmour, DecryptionSniffsBeginPgpInTheFirst259Bytes) {
    TempDir dir;
    struct Case {
        std::string text;
        // The limit applies to where the match starts: at offset 258 it counts although it ends at
        // byte 267, at offset 259 it does not. Case is ignored, but the single blank is required.
        int armoured;
    } cases[] = {
        {"-----BEGIN PGP MESSAGE-----\n", 1},
        {std::string(250, 'x') + "begin pgp", 1},
        {std::string(258, 'x') + "BEGIN PGP", 1},
        {std::string(259, 'x') + "BEGIN PGP", 0},
        {"BEGIN  PGP", 0},
        {std::string("\x85\x01\x0c", 3) + std::string(400, '\x01'), 0},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string path = dir / std::to_string(i++);
        write_file(path, c.text);
        EXPECT_EQ(pgp_armour_sniff(path), c.armoured) << c.text.substr(0, 40);
    }
}

}  // namespace
