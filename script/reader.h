// The script reader: turns a script file (or a text held in memory) into characters, line by line.
//
// Lines end at CR, LF, CR LF or LF CR; CR CR and LF LF are two line ends. A line longer than 8191
// bytes is cut into pieces of 8191 bytes, each with its own line number. A line ends at its first
// NUL byte. A line whose last character is a backslash has it replaced by a blank and gets no
// newline, so the next line continues it; every other line gets a newline (LF) appended. Bytes of
// 128 and above are delivered unchanged (the lexer decides what they mean). End of input is 127.
#pragma once
#include <cstddef>
#include <string>

namespace script {

constexpr int SCRIPT_LINE_MAX = 8191;    // longest line before it is cut
constexpr int SCRIPT_READ_AHEAD = 8192;  // bytes kept in the read-ahead buffer
constexpr int SCRIPT_END_OF_INPUT = 127;

struct ScriptReader {
    ScriptReader() = default;
    ScriptReader(const ScriptReader&) = delete;
    ScriptReader& operator=(const ScriptReader&) = delete;
    ~ScriptReader();

    // source: a file descriptor, or an in-memory text
    int fd = -1;
    std::string text;
    size_t text_pos = 0;
    bool exhausted = true;

    // read-ahead buffer: bytes [head, buf.size()) are read but not yet taken into a line
    std::string buf;
    size_t head = 0;

    int line_number = 0;   // of the line being delivered (pieces and continued lines count)
    std::string line;      // the current line with its appended newline
    size_t cursor = 0;     // next character of the line
    int current = 0;       // last character delivered; 127 at end of input
    bool started = false;  // a character has been read
    bool at_end = false;
};

void script_reader_init(ScriptReader& reader);
// Opens a script file for reading (by the link rule of platform/path_walk.h); 0 on success, -1 when it cannot be
// opened, with the rule's reason in *refused when a link on the way was not followed (else "").
int script_reader_open(ScriptReader& reader, const std::string& path, std::string* refused = nullptr);
// Reads from a text held in memory instead of a file.
void script_reader_set_text(ScriptReader& reader, std::string text);
// The next character (0..255), or 127 at end of input (and on every later call).
int script_reader_next_char(ScriptReader& reader);
void script_reader_close(ScriptReader& reader);

}  // namespace script
