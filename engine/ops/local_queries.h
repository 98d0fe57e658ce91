// Text and system queries of the script commands: wildcard and regular-expression matching,
// regular-expression replacement, environment variables, the computer's and the user's name.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "base/engine_log.h"

namespace engine {

// 0 when the text matches the wildcard pattern, else 1; option 'i' compares without regard to case
// (both texts lowered). Logs nothing.
int query_wildcard_match(std::string_view text, std::string_view pattern, std::string_view options);

// 0 when the regular expression (options "i", "g") matches somewhere in the text, 1 when not or when
// it does not compile ("ERROR: %s" with the compiler's message).
int query_regex_match(std::string_view text, std::string_view expression, std::string_view options, LogCallback log_cb,
                      void* log_user);

// Replaces the first match (every match with option "g") of the expression in `value` by the
// replacement ("$n" inserts group n). A result that does not fit in capacity - 1 characters is
// refused: the value stays unchanged, "ERROR: Could not replace regular expression pattern", 1.
int query_regex_replace(std::string& value, std::string_view expression, std::string_view replacement,
                        std::string_view options, size_t capacity, LogCallback log_cb, void* log_user);

// The environment variable's value (empty when not set), cut to capacity - 1 characters.
std::string query_env_var(const std::string& name, size_t capacity);
// The host name, and the name of the effective user; empty when not known.
std::string query_computer_name();
std::string query_user_name();

}  // namespace engine
