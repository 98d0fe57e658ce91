/*
 * Converts line ends one byte at a time, keeping what must survive between pieces in the caller's
 * record. Neither converter reads `on`, so the caller decides whether to call them.
 * text_to_local_end has to follow the last received piece, or a CR that ends the text is lost.
 */
#include "base/text_line_ends.h"

namespace engine {

void text_line_ends_start(TextLineEnds& ends, bool text) { ends = TextLineEnds{text, false, false}; }

std::size_t text_to_local(TextLineEnds& ends, const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = in[i];
        if (ends.held_cr) {
            ends.held_cr = false;
            if (b != '\n') out[n++] = '\r';  // a CR alone stays
        }
        // CR CR LF gives CR LF: the second CR releases the first and is held in its place.
        if (b == '\r')
            ends.held_cr = true;
        else
            out[n++] = b;
    }
    return n;
}

std::size_t text_to_local_end(TextLineEnds& ends, std::uint8_t* out) {
    if (!ends.held_cr) return 0;
    ends.held_cr = false;
    out[0] = '\r';
    return 1;
}

std::size_t text_to_wire(TextLineEnds& ends, const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = in[i];
        if (b == '\n' && !ends.after_cr) out[n++] = '\r';
        out[n++] = b;
        ends.after_cr = b == '\r';
    }
    return n;
}

}  // namespace engine
