/*
 * Picks algorithm names from comma-separated lists and matches text against wildcard patterns.
 * Name lists are split into views of the caller's text, cut at their first empty name, and
 * compared in the client's order. Pattern lists are walked one entry at a time, each tried by the
 * single-pattern matcher.
 */
#include "ssh/transport/ssh_match.h"

#include <cctype>

namespace ssh {

namespace {

// The names of a list up to its first empty name, at most `limit` of them (0: no limit).
std::vector<std::string_view> names_of(std::string_view list, int limit) {
    std::vector<std::string_view> out;
    for (std::string_view name : ssh_split_list(list)) {
        // "a,b,,c" yields a and b; with a limit of 1 it yields a alone.
        if (name.empty() || (limit != 0 && static_cast<int>(out.size()) == limit)) break;
        out.push_back(name);
    }
    return out;
}

}  // namespace

// The views point into the caller's text, which must outlive them.
std::vector<std::string_view> ssh_split_list(std::string_view list) {
    std::vector<std::string_view> out;
    for (;;) {
        std::size_t comma = list.find(',');
        out.push_back(list.substr(0, comma));
        if (comma == std::string_view::npos) return out;
        list.remove_prefix(comma + 1);
    }
}

std::optional<std::string> ssh_match_list(std::string_view client, std::string_view server) {
    std::vector<std::string_view> offered = names_of(server, SSH_MATCH_MAX_SERVER_NAMES);
    // The client's list is the outer loop, so its order decides: "a,b" against "b,a" gives "a".
    for (std::string_view mine : names_of(client, 0))
        for (std::string_view theirs : offered)
            if (mine == theirs) return std::string(mine);
    return std::nullopt;
}

bool ssh_match_pattern(std::string_view text, std::string_view pattern) {
    // Iterative matching with one backtrack point for the last "*": linear in practice and
    // never recursive, whatever the pattern.
    std::size_t t = 0, p = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            // The last star takes one more character and matching resumes after it. For "abcb"
            // against "a*b" the first b leaves text over, so the star grows until the final b
            // fits.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Only patterns are lower-cased, so the caller must pass text that is lower-case already.
int ssh_match_pattern_list(std::string_view text, std::string_view patterns, bool lowercase) {
    int got = 0;
    std::size_t pos = 0;
    while (pos <= patterns.size()) {
        std::size_t comma = patterns.find(',', pos);
        std::string_view one =
            patterns.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        pos = comma == std::string_view::npos ? patterns.size() + 1 : comma + 1;
        bool negated = !one.empty() && one[0] == '!';
        if (negated) one.remove_prefix(1);
        if (one.size() > 1022) return 0;
        std::string pattern(one);
        if (lowercase)
            for (char& c : pattern) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ssh_match_pattern(text, pattern)) {
            // A negated match overrides an earlier plain one: "a" against "*,!a" gives -1.
            if (negated) return -1;
            got = 1;
        }
    }
    return got;
}

}  // namespace ssh
