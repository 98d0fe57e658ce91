// Regular-expression replacing fed with script-written patterns and subjects. The input is
// split at its first two NUL bytes into pattern, subject and template; the first byte of the
// pattern part holds the options. Replacing every match by itself ("$0") must give the subject
// back exactly, with and without the global option, whatever the pattern (empty matches
// included); any other template must stay inside the output capacity.
#include "base/regex_util.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t cut = rest.find('\0');
    std::string_view pattern = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    cut = rest.find('\0');
    std::string_view subject = rest.substr(0, cut);
    std::string_view templ = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);

    std::string options;
    if (flags & 1) options += 'i';
    if (flags & 2) options += 'g';
    engine::RegexMatcher matcher;
    std::string error;
    if (engine::rx_compile(pattern, options, &error, matcher) != 0) {
        check(error.rfind("Regular expression error at character ", 0) == 0);
        return 0;
    }
    std::string out;
    check(engine::rx_replace(subject.size() + 1, out, matcher, subject, "$0") == 0 && out == subject);

    const size_t capacity = 1 + (flags >> 2) * 4;
    const int cut_off = engine::rx_replace(capacity, out, matcher, subject, templ);
    check((cut_off == 0 || cut_off == 1) && out.size() <= capacity - 1);
    if (cut_off == 1) check(out.size() == capacity - 1);
    return 0;
}
