// The line-end style of a script file, so that lines added in the editor end as the file's own.
#pragma once

#include <string_view>

namespace editor {

enum class LineEnd { LF, CRLF, CR };

// The style of the first line end of `text`; LF when it has none.
LineEnd detect_line_end(std::string_view text);

}  // namespace editor
