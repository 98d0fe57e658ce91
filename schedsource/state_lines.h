// The lines of the service's append-only state files (trigger_journal.h, run_journal.h): records of fields
// separated by TAB, each line ending in LF, texts escaped ('%', and bytes below 32, as "%XX").
#pragma once

#include <string>
#include <vector>

namespace sched {

std::string state_escaped(const std::string& text);
// False for a text that holds '%' not followed by two hex digits.
bool state_unescaped(const std::string& text, std::string& out);
// The fields of a record (without its LF).
std::vector<std::string> state_fields(const std::string& line);

}  // namespace sched
