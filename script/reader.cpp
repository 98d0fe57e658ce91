/*
 * Delivers a script one character at a time, from a descriptor or from a text in memory. Bytes
 * pass from the source into a read-ahead buffer, then a line at a time into the current line, from
 * which the caller draws characters; the next line is taken once the cursor has used up this one.
 * Opening a file and setting a text both close the reader first, so one reader can serve several
 * sources in turn. A closed reader reports end of input.
 */
#include "script/reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/regular_file.h"

namespace script {

namespace {

// Appends up to `want` bytes from the source to the buffer; returns the count (0 at the end).
size_t read_source(ScriptReader& r, size_t want) {
    if (r.exhausted || want == 0) return 0;
    if (r.fd < 0) {
        size_t n = std::min(want, r.text.size() - r.text_pos);
        r.buf.append(r.text, r.text_pos, n);
        r.text_pos += n;
        if (r.text_pos >= r.text.size()) r.exhausted = true;
        return n;
    }
    size_t old = r.buf.size();
    r.buf.resize(old + want);
    size_t got = 0;
    // One read may return fewer bytes than asked, so it is repeated until the request is met or
    // the source ends. take_line relies on this: fewer than 8192 pending bytes after a fill mean
    // that nothing more will come.
    while (got < want) {
        ssize_t n = ::read(r.fd, r.buf.data() + old + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {  // a read error counts as end of file
            r.exhausted = true;
            break;
        }
        got += static_cast<size_t>(n);
    }
    r.buf.resize(old + got);
    return got;
}

size_t pending(const ScriptReader& r) { return r.buf.size() - r.head; }

// Fills the read-ahead buffer up to SCRIPT_READ_AHEAD bytes, moving what is left to the front.
void fill(ScriptReader& r) {
    if (r.head > 0) {
        r.buf.erase(0, r.head);
        r.head = 0;
    }
    if (r.buf.size() < SCRIPT_READ_AHEAD) read_source(r, SCRIPT_READ_AHEAD - r.buf.size());
}

size_t find_line_end(const ScriptReader& r) {
    for (size_t i = r.head; i < r.buf.size(); ++i)
        if (r.buf[i] == '\r' || r.buf[i] == '\n') return i;
    return std::string::npos;
}

// Takes the next line into r.line; false at end of input.
bool take_line(ScriptReader& r) {
    size_t p = find_line_end(r);
    if (p == std::string::npos) {
        fill(r);
        p = find_line_end(r);
    }
    std::string& raw = r.line;  // reused: its storage outlives the line
    if (p != std::string::npos) {
        // Without this byte, a CR at the very end of the buffer would end one line and the LF read
        // later would count as a second, empty line, shifting the line numbers after it.
        if (p + 1 == r.buf.size()) read_source(r, 1);  // see a two-byte line end split across reads
        size_t end_len = 1;
        if (p + 1 < r.buf.size() && (r.buf[p + 1] == '\r' || r.buf[p + 1] == '\n') && r.buf[p + 1] != r.buf[p])
            end_len = 2;
        raw.assign(r.buf, r.head, p - r.head);
        r.head = p + end_len;
    } else if (pending(r) >= static_cast<size_t>(SCRIPT_READ_AHEAD)) {
        // A line of 8191 bytes and its line end still fit the buffer, so only a longer line gets
        // here. With 8192 bytes pending, one stays behind for the next piece.
        raw.assign(r.buf, r.head, SCRIPT_LINE_MAX);
        r.head += SCRIPT_LINE_MAX;
    } else if (pending(r) > 0) {  // the source is exhausted: the last line needs no line end
        raw.assign(r.buf, r.head, pending(r));
        r.head = r.buf.size();
    } else {
        return false;
    }
    // The cut at the NUL comes before the backslash test, so a backslash just before a NUL still
    // joins the next line.
    size_t nul = raw.find('\0');
    if (nul != std::string::npos) raw.resize(nul);
    if (!raw.empty() && raw.back() == '\\') {
        raw.back() = ' ';
    } else {
        raw.push_back('\n');
    }
    r.cursor = 0;
    ++r.line_number;
    return true;
}

}  // namespace

ScriptReader::~ScriptReader() {
    if (fd >= 0) ::close(fd);
}

void script_reader_init(ScriptReader& reader) { script_reader_close(reader); }

int script_reader_open(ScriptReader& reader, const std::string& path, std::string* refused) {
    script_reader_close(reader);
    std::string error;  // "<path>: <reason>"
    int fd = regular_file_open_read(path, &error);
    // errno has to be read before another call can change it. The offset skips the path and the
    // two characters after it: for a path of 5 characters the reason starts at 7.
    if (refused) *refused = fd < 0 && errno == ELOOP ? error.substr(std::min(error.size(), path.size() + 2)) : "";
    if (fd < 0) return -1;
    reader.fd = fd;
    reader.exhausted = false;
    return 0;
}

void script_reader_set_text(ScriptReader& reader, std::string text) {
    script_reader_close(reader);
    reader.text = std::move(text);
    reader.exhausted = reader.text.empty();
}

int script_reader_next_char(ScriptReader& reader) {
    reader.started = true;
    if (reader.at_end) return SCRIPT_END_OF_INPUT;
    while (reader.cursor >= reader.line.size()) {
        if (!take_line(reader)) {
            reader.at_end = true;
            reader.line.clear();
            reader.cursor = 0;
            reader.current = SCRIPT_END_OF_INPUT;
            return SCRIPT_END_OF_INPUT;
        }
    }
    // The cast keeps high bytes positive where char is signed: 0xE9 gives 233, not -23.
    reader.current = static_cast<unsigned char>(reader.line[reader.cursor++]);
    return reader.current;
}

void script_reader_close(ScriptReader& reader) {
    if (reader.fd >= 0) ::close(reader.fd);
    reader.fd = -1;
    reader.text.clear();
    reader.text_pos = 0;
    reader.exhausted = true;
    reader.buf.clear();
    reader.head = 0;
    reader.line_number = 0;
    reader.line.clear();
    reader.cursor = 0;
    reader.current = 0;
    reader.started = false;
    reader.at_end = false;
}

}  // namespace script
