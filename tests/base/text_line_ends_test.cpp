#include "base/text_line_ends.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace engine;

namespace {

using Convert = std::size_t (*)(TextLineEnds&, const std::uint8_t*, std::size_t, std::uint8_t*);

// Converts `in` in two pieces split at `at`, then ends the stream.
std::string two_pieces(Convert convert, const std::string& in, std::size_t at) {
    TextLineEnds ends;
    text_line_ends_start(ends, true);
    std::vector<std::uint8_t> out(2 * in.size() + 2);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(in.data());
    std::size_t n = convert(ends, bytes, at, out.data());
    n += convert(ends, bytes + at, in.size() - at, out.data() + n);
    if (convert == text_to_local) n += text_to_local_end(ends, out.data() + n);
    return std::string(out.begin(), out.begin() + static_cast<long>(n));
}

}  // namespace

// Every split of the text, a CR LF cut between its two bytes among them, gives the same result.
TEST(TextLineEnds, BothDirectionsAcrossEverySplit) {
    struct Case {
        Convert convert;
        std::string in, out;
    };
    const Case cases[] = {
        {text_to_local, "a\r\nb\r\n", "a\nb\n"},
        {text_to_local, "a\rb\r\r\n\n", "a\rb\r\n\n"},  // a CR alone stays
        {text_to_local, "end\r", "end\r"},              // a CR that ends the text is written at the end
        {text_to_local, "\r\n\r\n", "\n\n"},
        {text_to_wire, "a\nb\n", "a\r\nb\r\n"},
        {text_to_wire, "a\r\nb\n\n", "a\r\nb\r\n\r\n"},  // a CR LF of the file goes as it is
        {text_to_wire, "\n\r\r\n", "\r\n\r\r\n"},
    };
    for (const Case& c : cases)
        for (std::size_t at = 0; at <= c.in.size(); ++at) EXPECT_EQ(two_pieces(c.convert, c.in, at), c.out) << at;
}

TEST(TextLineEnds, ToWireInPlaceAndOff) {
    std::uint8_t block[16] = {};
    const std::string in = "x\ny\n\n";
    std::copy(in.begin(), in.end(), block + 8);  // the upper half, converted into the block from its start
    TextLineEnds ends;
    text_line_ends_start(ends, true);
    const std::size_t n = text_to_wire(ends, block + 8, in.size(), block);
    EXPECT_EQ(std::string(block, block + n), "x\r\ny\r\n\r\n");
    text_line_ends_start(ends, false);
    EXPECT_FALSE(ends.on);
}
