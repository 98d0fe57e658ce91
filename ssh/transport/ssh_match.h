// Name-list choice and wildcard matching of the key-exchange negotiation and the known-hosts
// file.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ssh {

// Server names beyond this many are never considered.
inline constexpr int SSH_MATCH_MAX_SERVER_NAMES = 40;

// The names of a comma-separated list, empty ones included ("a,,b": "a", "", "b"; "": one empty name).
std::vector<std::string_view> ssh_split_list(std::string_view list);

// The first name of the client's comma-separated list that the server's list also holds
// (exact, case kept), or nothing. Only the server's first SSH_MATCH_MAX_SERVER_NAMES names count;
// both lists end at their first empty name.
std::optional<std::string> ssh_match_list(std::string_view client, std::string_view server);

// "*" matches any run of characters (also none), "?" exactly one, every other character itself;
// the whole text must be consumed.
bool ssh_match_pattern(std::string_view text, std::string_view pattern);

// Tries each comma-separated pattern: 1 when a plain pattern matched, -1 when a pattern beginning
// with "!" matched (at once), 0 otherwise; a pattern longer than 1022 characters makes the result 0.
// With `lowercase` the patterns are lower-cased before matching.
int ssh_match_pattern_list(std::string_view text, std::string_view patterns, bool lowercase);

}  // namespace ssh
