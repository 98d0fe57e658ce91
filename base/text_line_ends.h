// Line ends of text moved in ASCII mode ("TYPE A"): CR LF on the wire, LF in local files.
//
// The bytes are converted piece by piece as they pass, in either direction, and a piece may end between the CR
// and the LF of a line end: what that split needs is kept in the record until the next piece (or the end).
// Received text: every CR LF becomes LF; a CR alone stays as it is. Sent text: an LF becomes CR LF unless a CR
// stands before it already, so a local file with CR LF line ends is sent unchanged.
#pragma once
#include <cstddef>
#include <cstdint>

namespace engine {

struct TextLineEnds {
    bool on = false;        // a text transfer runs: convert; otherwise bytes pass unchanged
    bool held_cr = false;   // received: a CR ended the last piece, not yet written (its LF may come next)
    bool after_cr = false;  // sent: the last byte converted was a CR
};

// Starts a transfer: converting when `text`, nothing held.
void text_line_ends_start(TextLineEnds& ends, bool text);

// Received bytes in wire form into local form: writes at most count + 1 bytes to `out` (a CR held from the last
// piece comes first), and returns how many.
std::size_t text_to_local(TextLineEnds& ends, const std::uint8_t* in, std::size_t count, std::uint8_t* out);
// The received text ended: writes a CR still held (the last byte of the text) to `out` and returns 1, else 0.
std::size_t text_to_local_end(TextLineEnds& ends, std::uint8_t* out);

// Local bytes into wire form: writes at most 2 * count bytes to `out` and returns how many. `out` may be the same
// memory as `in` when `in` begins at `out` + count or later (the output never overtakes the input).
std::size_t text_to_wire(TextLineEnds& ends, const std::uint8_t* in, std::size_t count, std::uint8_t* out);

}  // namespace engine
