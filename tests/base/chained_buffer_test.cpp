/*
 * Checks a byte queue made of chunks, from its two ways in, raw appends and line appends, to its
 * ways out: peek, read, read line, discard and clear. Raw appends fill chunks of 1024 bytes; line
 * appends give a line its own chunk, drop the line end and note it in line_complete, so total
 * counts text only. Emptied chunks of normal size go to a spare list that serves later appends.
 * chunk_lines shows how the bytes lie in the chunks, contents shows them as one string, and the
 * last test compares the queue with a std::string.
 */
#include "base/chained_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace engine;

namespace {

struct Line {
    std::string text;
    int complete;
};

std::vector<Line> chunk_lines(const ChainedBuffer& buf) {
    std::vector<Line> out;
    for (const ChainedBufferChunk* c = buf.chunks.first; c; c = c->next) {
        // used() must point at the terminator, so that a chunk reads as a C string of just its own
        // bytes.
        EXPECT_EQ(c->data.c_str()[c->used()], '\0');
        out.push_back({c->data, c->line_complete});
    }
    return out;
}

std::string contents(const ChainedBuffer& buf) {
    std::string s(buf.total, '\0');
    // Peek must deliver total bytes, which ties the counter to what the chunks hold. Nothing is
    // removed, so a test can go on with the buffer.
    EXPECT_EQ(cbuf_peek(buf, s.data(), s.size()), buf.total);
    return s;
}

}  // namespace

TEST(ChainedBuffer, LineModeKeepsOneLinePerChunk) {
    ChainedBuffer buf;
    // The second CR LF closes an empty line, which leaves no chunk behind: abc and the open def
    // remain, 3 + 3 = 6 bytes.
    ASSERT_EQ(cbuf_append_lines(buf, "abc\r\n\r\ndef"), 0);
    auto lines = chunk_lines(buf);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "abc");
    EXPECT_EQ(lines[0].complete, 1);
    EXPECT_EQ(lines[1].text, "def");
    EXPECT_EQ(lines[1].complete, 0);
    EXPECT_EQ(buf.total, 6u);

    // The open line goes on with the next append; LF CR counts as one line end.
    ASSERT_EQ(cbuf_append_lines(buf, "gh\n\rij\n"), 0);
    lines = chunk_lines(buf);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].text, "defgh");
    EXPECT_EQ(lines[2].text, "ij");
    EXPECT_EQ(lines[2].complete, 1);

    EXPECT_EQ(cbuf_append_lines(buf, "", 0), 1);
    EXPECT_EQ(cbuf_append_lines(buf, "x", -1), 1);
    // abc, defgh and ij make 3 + 5 + 2 = 10; the two refused calls added nothing.
    EXPECT_EQ(buf.total, 10u);
}

TEST(ChainedBuffer, LineModeNeverSplitsALongLine) {
    ChainedBuffer buf;
    // Longer than a chunk of 1024 bytes: line mode grows the chunk instead of starting another.
    std::string line(1500, 'q');
    ASSERT_EQ(cbuf_append_lines(buf, line + "\r\nshort"), 0);
    auto lines = chunk_lines(buf);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, line);
    EXPECT_EQ(lines[1].text, "short");
}

TEST(ChainedBuffer, LineModeAfterRawBytesAndEmptyLineChunk) {
    ChainedBuffer raw;
    ASSERT_EQ(cbuf_append(raw, "abc"), 0);
    // The raw chunk is not marked complete, so the line's text joins it.
    ASSERT_EQ(cbuf_append_lines(raw, "d"), 0);
    auto lines = chunk_lines(raw);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "abcd");

    // A line end first in an empty buffer marks an empty chunk as a complete line.
    ChainedBuffer empty;
    ASSERT_EQ(cbuf_append_lines(empty, "\r\n"), 0);
    lines = chunk_lines(empty);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "");
    EXPECT_EQ(lines[0].complete, 1);
    EXPECT_EQ(empty.total, 0u);
}

TEST(ChainedBuffer, RawAppendFillsKilobyteChunks) {
    ChainedBuffer buf;
    std::string data(2500, 'z');
    ASSERT_EQ(cbuf_append(buf, data), 0);
    auto lines = chunk_lines(buf);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text.size(), 1024u);
    EXPECT_EQ(lines[1].text.size(), 1024u);
    EXPECT_EQ(lines[2].text.size(), 452u);
    // Zero bytes are fine for a raw append, even with a null pointer, while cbuf_append_lines
    // answers 1 to a length of 0.
    EXPECT_EQ(cbuf_append(buf, nullptr, 0), 0);
    EXPECT_EQ(buf.total, 2500u);
}

TEST(ChainedBuffer, ReadLineCases) {
    struct Case {
        std::string input;
        std::size_t capacity;
        std::string line;
        bool line_end;
        std::string left;
    };
    // The capacity includes the terminator: with a capacity of 2, "ab" gives "a" and no line end,
    // and the rest stays queued. CR LF, LF and CR each end a line, but LF CR is not a pair here as
    // it is in cbuf_append_lines, so its CR stays behind.
    const Case cases[] = {
        {"abc", 100, "abc", false, ""},
        {"ab\r\ncd", 100, "ab", true, "cd"},
        {"ab\r\ncd", 2, "a", false, "b\r\ncd"},
        {"ab\ncd", 3, "ab", true, "cd"},  // a line of exactly capacity - 1 gets its line end
        {"ab\n\rcd", 100, "ab", true, "\rcd"},
        {"\r\nx", 100, "", true, "x"},
        {"ab\r", 100, "ab", true, ""},
        {"", 100, "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        ChainedBuffer buf;
        ASSERT_EQ(cbuf_append(buf, c.input), 0);
        std::vector<char> dest(c.capacity, 'X');
        // Starts as the opposite of the expected value, so a call that leaves the flag alone
        // fails.
        bool eol = !c.line_end;
        EXPECT_EQ(cbuf_read_line(buf, dest.data(), dest.size(), &eol), c.line.size());
        EXPECT_EQ(std::string(dest.data()), c.line);
        EXPECT_EQ(eol, c.line_end);
        EXPECT_EQ(contents(buf), c.left);
        EXPECT_EQ(buf.total, c.left.size());
    }
}

TEST(ChainedBuffer, ReadLineJoinsCrLfSplitByAChunkEdge) {
    ChainedBuffer buf;
    std::string first(1023, 'x');
    ASSERT_EQ(cbuf_append(buf, first + "\r\nnext\r\n"), 0);
    ASSERT_EQ(buf.chunks.first->data.back(), '\r');  // the CR ends the first chunk
    std::vector<char> line(4096);
    bool eol = false;
    EXPECT_EQ(cbuf_read_line(buf, line.data(), line.size(), &eol), first.size());
    EXPECT_TRUE(eol);
    // An LF left behind by the first read would come out here as an empty line instead of "next".
    EXPECT_EQ(cbuf_read_line(buf, line.data(), line.size(), &eol), 4u);
    EXPECT_STREQ(line.data(), "next");
    EXPECT_EQ(buf.total, 0u);
}

TEST(ChainedBuffer, ReadLineThatFillsDestTakesTheLineEndFromTheNextChunk) {
    ChainedBuffer buf;
    std::string first(1024, 'y');  // exactly one chunk, the line end opens the next one
    ASSERT_EQ(cbuf_append(buf, first + "\nrest"), 0);
    // Room for the 1024 characters and the terminator, none to spare: the line end must be taken
    // although there is no place to store it.
    std::vector<char> line(first.size() + 1);
    bool eol = false;
    EXPECT_EQ(cbuf_read_line(buf, line.data(), line.size(), &eol), first.size());
    EXPECT_TRUE(eol);
    EXPECT_EQ(buf.total, 4u);  // "rest" left, the LF gone with its line
}

TEST(ChainedBuffer, DiscardAndRead) {
    ChainedBuffer buf;
    ASSERT_EQ(cbuf_append(buf, std::string(1500, 'a')), 0);
    // 1500 bytes lie as 1024 + 476: discarding 1100 takes the whole first chunk and 76 bytes of
    // the second, which leaves 400.
    EXPECT_EQ(cbuf_discard(buf, 1100), 0);  // frees the first chunk
    EXPECT_EQ(buf.chunks.count, 1);
    EXPECT_EQ(buf.total, 400u);
    // Asking for more than is there empties the buffer and says so with 1.
    EXPECT_EQ(cbuf_discard(buf, 500), 1);
    EXPECT_EQ(buf.total, 0u);
    EXPECT_EQ(buf.chunks.count, 0);
    char out[8];
    EXPECT_EQ(cbuf_read(buf, out, sizeof out), 0u);
}

TEST(ChainedBuffer, CapRefusesWithoutStoringAnything) {
    ChainedBuffer buf;
    EXPECT_EQ(buf.cap, CBUF_DEFAULT_CAP);
    cbuf_set_cap(buf, 10);
    ASSERT_EQ(cbuf_append(buf, "12345678"), 0);
    EXPECT_FALSE(buf.refused);
    // 8 + 3 is past the cap of 10, and the append is refused whole: no part of abc is stored.
    EXPECT_EQ(cbuf_append(buf, "abc"), CBUF_OVER_CAP);
    EXPECT_TRUE(buf.refused);  // a reader later learns that bytes are missing
    EXPECT_EQ(cbuf_append_lines(buf, "abc"), CBUF_OVER_CAP);
    // Six bytes come in but only ab counts, and 8 + 2 meets the cap exactly, which is allowed.
    EXPECT_EQ(cbuf_append_lines(buf, "ab\r\n\r\n"), 0);  // line ends take no room
    EXPECT_EQ(contents(buf), "12345678ab");
    EXPECT_TRUE(buf.refused);  // until the buffer is cleared
    cbuf_clear(buf);
    EXPECT_FALSE(buf.refused);
    EXPECT_EQ(buf.cap, 10u);

    // A peer that never ends its line: the caller learns when the cap is reached.
    ChainedBuffer reply;
    cbuf_set_cap(reply, 4096);
    std::string junk(1000, 'j');
    int rc = 0, appends = 0;
    while ((rc = cbuf_append(reply, junk)) == 0) ++appends;
    EXPECT_EQ(rc, CBUF_OVER_CAP);
    // Four appends make 4000 bytes; a fifth would make 5000, over the 4096.
    EXPECT_EQ(appends, 4);
    EXPECT_EQ(reply.total, 4000u);
}

TEST(ChainedBuffer, FreeChunkKeepsTotalAndEndsRight) {
    ChainedBuffer buf;
    ASSERT_EQ(cbuf_append(buf, std::string(1030, 'c')), 0);
    EXPECT_EQ(cbuf_free_chunk(buf, nullptr), 1);
    EXPECT_EQ(cbuf_free_chunk(buf, buf.chunks.last), 0);
    // 1030 bytes lie as 1024 + 6, so freeing the last chunk takes its 6 off total.
    EXPECT_EQ(buf.total, 1024u);
    EXPECT_EQ(buf.chunks.first, buf.chunks.last);
    ChainedBufferChunk* fresh = cbuf_new_chunk(buf);
    EXPECT_EQ(fresh, buf.chunks.last);
    EXPECT_EQ(fresh->used(), 0u);
    EXPECT_EQ(fresh->line_complete, 0);
}

// Bytes streamed through reuse the chunks they left (no allocation), up to a bound; a chunk grown by a long line
// is not kept, and clearing lets every one go.
TEST(ChainedBuffer, ReadChunksServeLaterAppends) {
    ChainedBuffer buf;
    ASSERT_EQ(cbuf_append_lines(buf, "lead\r\n" + std::string(5000, 'L') + "\r\n"), 0);
    std::vector<ChainedBufferChunk*> before;
    ASSERT_EQ(cbuf_append(buf, std::string(3000, 'x')), 0);
    // The addresses are kept only for comparison, to tell a reused chunk from a new one.
    for (ChainedBufferChunk* c = buf.chunks.first; c; c = c->next) before.push_back(c);
    char sink[8192];
    // The two line ends were never stored, so 8004 bytes come out, within the 8192 of sink.
    EXPECT_EQ(cbuf_read(buf, sink, sizeof sink), 4 + 5000 + 3000u);
    EXPECT_EQ(buf.spare.count, static_cast<std::int64_t>(before.size()) - 1);  // not the long line's

    ASSERT_EQ(cbuf_append_lines(buf, "ab"), 0);  // into the chunk that held the first line, line end and all
    auto lines = chunk_lines(buf);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "ab");
    // A spare must come back with its flag reset: the 1 left over from "lead" would close this
    // open line.
    EXPECT_EQ(lines[0].complete, 0);
    ASSERT_EQ(cbuf_append(buf, std::string(1500, 'y')), 0);
    EXPECT_EQ(contents(buf), "ab" + std::string(1500, 'y'));
    for (ChainedBufferChunk* c = buf.chunks.first; c; c = c->next)
        EXPECT_NE(std::find(before.begin(), before.end(), c), before.end());
    // There were four spares. ab took one; 1022 of the y bytes fill up that chunk and the other
    // 478 take a second.
    EXPECT_EQ(buf.spare.count, 2);

    // A hundred chunks more than the spare list may hold, so the discard has to let some of them
    // go.
    ASSERT_EQ(cbuf_append(buf, std::string((CBUF_SPARE_CHUNKS + 100) * CBUF_CHUNK_SIZE, 'z')), 0);
    EXPECT_EQ(cbuf_discard(buf, buf.total - 5), 0);
    EXPECT_EQ(buf.spare.count, CBUF_SPARE_CHUNKS);
    cbuf_drop_spares(buf);
    EXPECT_EQ(buf.spare.count, 0);
    EXPECT_EQ(contents(buf), "zzzzz");
    EXPECT_EQ(cbuf_discard(buf, 5), 0);
    cbuf_clear(buf);
    EXPECT_EQ(buf.spare.count, 0);
}

// Random operations against a plain string: chunk edges must never show.
TEST(ChainedBuffer, BehavesLikeAStringQueue) {
    std::mt19937 rng(12345);
    ChainedBuffer buf;
    std::string model;
    auto pick = [&](std::size_t lo, std::size_t hi) { return std::uniform_int_distribution<std::size_t>(lo, hi)(rng); };
    const std::size_t sizes[] = {0, 1, 2, 1023, 1024, 1025, 2047, 2049, 3000};
    for (int step = 0; step < 4000; ++step) {
        // Half the steps take a size from the table, mostly next to a multiple of the chunk size,
        // where an off-by-one would show; the others take 0 to 40.
        std::size_t n = pick(0, 1) ? sizes[pick(0, 8)] : pick(0, 40);
        switch (pick(0, 4)) {
            case 0: {
                std::string data;
                // Eight possible bytes, a NUL among them: lengths must come from the counts, not
                // from a terminator.
                for (std::size_t i = 0; i < n; ++i) data.push_back("ab\r\n\0xyz"[pick(0, 7)]);
                ASSERT_EQ(cbuf_append(buf, data), 0);
                model += data;
                break;
            }
            case 1: {
                std::string out(n, '\0');
                std::size_t got = cbuf_read(buf, out.data(), n);
                ASSERT_EQ(got, std::min(n, model.size()));
                ASSERT_EQ(out.substr(0, got), model.substr(0, got));
                model.erase(0, got);
                break;
            }
            case 2:
                // The result is 1 when more was asked for than was there, yet what was there is
                // gone, and the model follows.
                ASSERT_EQ(cbuf_discard(buf, n), n <= model.size() ? 0 : 1);
                model.erase(0, std::min(n, model.size()));
                break;
            case 3: {
                std::string out(n, '\0');
                std::size_t got = cbuf_peek(buf, out.data(), n);
                ASSERT_EQ(out.substr(0, got), model.substr(0, std::min(n, model.size())));
                break;
            }
            default: {
                // At least 1, which is room for the terminator alone.
                std::size_t capacity = n + 1;
                std::vector<char> out(capacity);
                bool eol = false;
                std::size_t got = cbuf_read_line(buf, out.data(), capacity, &eol);
                // The window is one byte longer than the text that fits, because a line of
                // capacity - 1 characters still gets its line end.
                std::size_t end = model.substr(0, capacity).find_first_of(std::string("\r\n"));
                if (end != std::string::npos) {
                    // The LF of a CR LF pair is looked up in the whole model, not in the window:
                    // it may lie past what fits and still has to go with its CR.
                    std::size_t end_len =
                        (model[end] == '\r' && end + 1 < model.size() && model[end + 1] == '\n') ? 2 : 1;
                    ASSERT_TRUE(eol);
                    ASSERT_EQ(std::string(out.data(), got), model.substr(0, end));
                    model.erase(0, end + end_len);
                } else {
                    std::size_t take = std::min(model.size(), capacity - 1);
                    ASSERT_FALSE(eol);
                    ASSERT_EQ(std::string(out.data(), got), model.substr(0, take));
                    model.erase(0, take);
                }
                break;
            }
        }
        // Checked after each step, so a drift in total shows at the operation that caused it.
        ASSERT_EQ(buf.total, model.size());
    }
}
