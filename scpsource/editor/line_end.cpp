/*
 * Classifies a text by its first line end alone; later ones of another style change nothing.
 */
#include "scpsource/editor/line_end.h"

namespace editor {

LineEnd detect_line_end(std::string_view text) {
    const size_t at = text.find_first_of("\r\n");
    if (at == std::string_view::npos || text[at] == '\n') return LineEnd::LF;
    return at + 1 < text.size() && text[at + 1] == '\n' ? LineEnd::CRLF : LineEnd::CR;
}

}  // namespace editor
