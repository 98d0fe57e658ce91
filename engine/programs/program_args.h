// The argument text of a program command split into an argument vector.
#pragma once
#include <string>
#include <vector>

namespace engine {

// Splits an argument text the way Windows programs read their command line, so that scripts written
// for Windows keep working: blanks and tabs separate arguments; a double quote starts or ends a
// quoted part in which blanks are kept ("" inside quotes is a literal quote); 2n backslashes before
// a quote give n backslashes and the quote acts, 2n+1 give n backslashes and a literal quote;
// other backslashes are literal. Nothing is expanded: no variables, wildcards or redirections.
std::vector<std::string> prog_split_arguments(const std::string& text);

}  // namespace engine
