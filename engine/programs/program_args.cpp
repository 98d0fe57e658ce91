/*
 * Goes through the text once, gathering the current argument while one flag tells whether a word
 * has begun and another whether a quoted part is open.
 */
#include "engine/programs/program_args.h"

namespace engine {

std::vector<std::string> prog_split_arguments(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    bool in_word = false, quoted = false;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (!quoted && (c == ' ' || c == '\t')) {
            if (in_word) out.push_back(current);
            current.clear();
            in_word = false;
            ++i;
            continue;
        }
        // Set before the character is looked at, so that a pair of quotes with nothing between
        // them still gives an argument, an empty one.
        in_word = true;
        if (c == '\\') {
            // The run is counted whole because the character after it decides its meaning. After
            // an even run the quote stays unread, and the next pass handles it.
            size_t run = 0;
            while (i < text.size() && text[i] == '\\') ++run, ++i;
            if (i < text.size() && text[i] == '"') {
                current.append(run / 2, '\\');
                if (run % 2 == 1) {
                    current += '"';
                    ++i;
                }
            } else {
                current.append(run, '\\');
            }
            continue;
        }
        if (c == '"') {
            if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                current += '"';
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    // An unclosed quote is no error: the text after it, blanks included, ends up in the last
    // argument.
    if (in_word) out.push_back(current);
    return out;
}

}  // namespace engine
