// Runs a program (looked up on PATH, no shell) with extra environment entries and collects its
// standard output and standard error together.
#pragma once
#include <string>
#include <vector>

#include "kit/csharp_fake.h"

namespace scriptgen_test {

ToolRun run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                 const std::string& cwd = "");

}  // namespace scriptgen_test
