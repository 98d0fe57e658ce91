#include "base/wildcard.h"

#include <cstddef>

namespace engine {
namespace {

enum class Step { Match, NoMatch, BadPattern };

// Matches one pattern element (everything but "*") at pattern[p] against the character c;
// on success advances p past the element.
Step match_one(std::string_view pattern, size_t& p, char c) {
    char pc = pattern[p];
    if (pc == '?') {
        ++p;
        return Step::Match;
    }
    if (pc == '\\') {
        if (p + 1 >= pattern.size()) return Step::BadPattern;
        p += 2;
        return pattern[p - 1] == c ? Step::Match : Step::NoMatch;
    }
    if (pc != '[') {
        ++p;
        return pc == c ? Step::Match : Step::NoMatch;
    }
    size_t i = p + 1;
    bool negate = false;
    if (i < pattern.size() && pattern[i] == '!') {
        negate = true;
        ++i;
    }
    const auto sc = static_cast<signed char>(c);
    bool found = false;
    bool first = true;
    for (;;) {
        if (i >= pattern.size()) return Step::BadPattern;
        if (!first && pattern[i] == ']') break;
        first = false;
        auto lo = static_cast<signed char>(pattern[i]);
        if (i + 2 < pattern.size() && pattern[i + 1] == '-') {
            auto hi = static_cast<signed char>(pattern[i + 2]);
            if (sc >= lo && sc <= hi) found = true;
            i += 3;
        } else {
            if (sc == lo) found = true;
            ++i;
        }
    }
    p = i + 1;
    return found != negate ? Step::Match : Step::NoMatch;
}

}  // namespace

// Iterative matching with a single backtrack point (the most recent "*"): every other
// element consumes exactly one character, so retrying only the last star gives the same
// answer as trying every star position recursively, in linear space and without the
// exponential blow-up of "*a*a*a*b" against long names.
bool wild_match(std::string_view text, std::string_view pattern) {
    size_t t = 0, p = 0;
    size_t star_p = std::string_view::npos, star_t = 0;
    for (;;) {
        if (p < pattern.size() && pattern[p] == '*') {
            while (p < pattern.size() && pattern[p] == '*') ++p;
            if (p == pattern.size()) return true;
            star_p = p;
            star_t = t;
            continue;
        }
        if (t == text.size() && p == pattern.size()) return true;
        Step step = Step::NoMatch;
        if (p < pattern.size() && t < text.size()) {
            step = match_one(pattern, p, text[t]);
            if (step == Step::Match) {
                ++t;
                continue;
            }
        }
        // A malformed pattern tail can never be consumed, so no star position can succeed.
        if (step == Step::BadPattern || star_p == std::string_view::npos || star_t >= text.size()) return false;
        p = star_p;
        t = ++star_t;
    }
}

}  // namespace engine
