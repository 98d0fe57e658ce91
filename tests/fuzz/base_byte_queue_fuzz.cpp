// The chained byte queue driven by a stream of operations read from the input, checked against a
// plain string: appends, reads, peeks, discards and line reads must never show a chunk edge, and
// line appends must stay inside their buffers; peeks are checked against the string as well.
#include "base/chained_buffer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The trap does not depend on NDEBUG, unlike assert, so a mismatch ends the run in optimised
// builds too.
void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

// Each operation takes two bytes, a code and a length, and the loop stops when fewer than two
// remain. The queue and the string change in step, so their contents stay comparable from one
// operation to the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    engine::ChainedBuffer buf;
    engine::ChainedBuffer lines;
    std::string model;
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t op = data[at];
        size_t n = data[at + 1];
        if (op & 0x80) n *= 17;  // reach sizes past a chunk
        at += 2;
        switch (op % 6) {
            case 0: {
                // The length is cut to what is left of the input: n = 200 with 10 bytes left
                // appends 10.
                size_t take = std::min(n, size - at);
                std::string bytes(reinterpret_cast<const char*>(data) + at, take);
                at += take;
                check(engine::cbuf_append(buf, bytes) == 0);
                check(engine::cbuf_append_lines(lines, bytes) != engine::CBUF_OVER_CAP);
                model += bytes;
                break;
            }
            case 1: {
                // The extra byte keeps data() a valid pointer for memcmp when n is 0.
                std::vector<char> out(n + 1);
                size_t got = engine::cbuf_read(buf, out.data(), n);
                check(got == std::min(n, model.size()) && std::memcmp(out.data(), model.data(), got) == 0);
                model.erase(0, got);
                break;
            }
            case 2:
                // Asking for more than is held returns 1 but still empties the queue: with 5 bytes
                // and n = 8, both sides end empty.
                check(engine::cbuf_discard(buf, n) == (n <= model.size() ? 0 : 1));
                model.erase(0, std::min(n, model.size()));
                break;
            case 3: {
                std::vector<char> out(n + 1);
                bool eol = false;
                size_t got = engine::cbuf_read_line(buf, out.data(), n + 1, &eol);
                // Searching n + 1 characters lets a line of exactly n characters count as whole.
                // With n = 3, "abc" and its end are taken together, while "abcd" gives "abc" with
                // eol false.
                size_t end = model.substr(0, n + 1).find_first_of(std::string("\r\n"));
                if (end != std::string::npos) {
                    // The pair is looked up in the whole string, since its second half may lie
                    // past the searched part.
                    size_t end_len = (model[end] == '\r' && end + 1 < model.size() && model[end + 1] == '\n') ? 2 : 1;
                    check(eol && got == end && model.compare(0, end, out.data(), got) == 0);
                    model.erase(0, end + end_len);
                } else {
                    check(!eol && got == std::min(model.size(), n) && model.compare(0, got, out.data(), got) == 0);
                    model.erase(0, got);
                }
                break;
            }
            case 4: {
                std::vector<char> peeked(n + 1);
                size_t seen = engine::cbuf_peek(buf, peeked.data(), n);
                check(seen == std::min(n, model.size()) && model.compare(0, seen, peeked.data(), seen) == 0);
                break;
            }
            default: {
                size_t total = 0;
                // Nothing drains this queue, so the sum covers every chunk still linked.
                for (const auto* c = lines.chunks.first; c; c = c->next) total += c->used();
                check(total == lines.total);
                break;
            }
        }
        check(buf.total == model.size());
    }
    return 0;
}
