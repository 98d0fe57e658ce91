// Reading and writing a script file as bytes, as the editor holds them.
#pragma once

#include <string>

namespace editor {

enum class ScriptRead { OK, MISSING, FAILED };

// Reads the whole file into `bytes`; MISSING when there is no such file, FAILED with the reason
// in `error` when it cannot be read.
ScriptRead read_script_file(const std::string& path, std::string& bytes, std::string& error);

// Writes the bytes as the whole file, under a temporary name renamed over the file only once
// complete, so that a failure leaves the old file. A link is followed to the file it names; the
// file keeps its permission bits. 0, or 1 with the reason in `error`.
int write_script_file(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace editor
