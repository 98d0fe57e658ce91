/*
 * Splits stored command-line text into arguments, quotes single arguments so that the splitter
 * reads them back unchanged, and renders argument text with option values hidden. The display and
 * the task's argument vector both start from the same splitter, so they agree on where each word
 * begins and ends. The functions share no state and can be called in any order.
 */
#include "taskstore/command_line.h"

#include <strings.h>

#include <algorithm>

#include "base/text_util.h"
#include "platform/error_text.h"

namespace taskstore {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Case is ignored but exactly one dash is expected: -SET matches "set", --set does not.
bool is_option(const std::string& word, const char* name) {
    return word.size() > 1 && word[0] == '-' && strcasecmp(word.c_str() + 1, name) == 0;
}

}  // namespace

std::vector<std::string> cmdline_to_argv(std::string_view text) {
    std::vector<std::string> argv;
    std::size_t i = 0;
    const std::size_t n = text.size();
    for (;;) {
        while (i < n && is_blank(text[i])) ++i;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || !is_blank(text[i]))) {
            const char c = text[i];
            // The whole run of backslashes is counted first, since its meaning depends on what
            // follows. Three and a quote give one backslash and a literal quote; three before a
            // letter stay three.
            if (c == '\\') {
                std::size_t count = 0;
                while (i < n && text[i] == '\\') {
                    ++count;
                    ++i;
                }
                if (i < n && text[i] == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                    // An even count leaves the quote to be read as a delimiter.
                } else {
                    arg.append(count, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < n && text[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        // Reached for an empty word too, so "" yields an empty argument. A quoted part left open
        // simply runs to the end of the text.
        argv.push_back(std::move(arg));
    }
    return argv;
}

std::string cmdline_quote(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) return std::string(argument);
    std::string out = "\"";
    // Backslashes are held back until the next character is known: before a quote, n become 2n+1,
    // so one backslash and a quote are written as three and a quote.
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled so that it stays a delimiter.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

const char* const CMDLINE_NOT_DISPLAYED = "(not displayed)";

std::string cmdline_display(std::string_view arguments) {
    const std::vector<std::string> argv = cmdline_to_argv(arguments);
    std::string text;
    auto add = [&text](const std::string& word) {
        if (!text.empty()) text += ' ';
        text += word;
    };
    for (std::size_t i = 0; i < argv.size(); ++i) {
        add(cmdline_quote(argv[i]));
        if (i + 1 >= argv.size()) continue;  // an option without its value shows as it is
        if (is_option(argv[i], "set")) {
            // Advancing i consumes the value, so the loop never prints it as a word. KEY=abc shows
            // as KEY=(not displayed); a value without '=' is hidden whole.
            const std::string& value = argv[++i];
            const std::size_t eq = value.find('=');
            add((eq == std::string::npos ? std::string() : cmdline_quote(value.substr(0, eq)) + "=") +
                CMDLINE_NOT_DISPLAYED);
        } else if (is_option(argv[i], "passphrase") || is_option(argv[i], "signpassphrase")) {
            add(CMDLINE_NOT_DISPLAYED);
            ++i;
        }
    }
    return text;
}

int task_command_argv(const TaskDefinition& def, std::vector<std::string>& argv, std::string* error) {
    argv.clear();
    std::string program = def.program;
    engine::text_strip_quotes(program);
    std::replace(program.begin(), program.end(), '\\', '/');
    // Tested after the quotes are stripped, so a program of "" also counts as none; argv is then
    // left empty.
    if (program.find_first_not_of(" \t") == std::string::npos) {
        set_error(error, "the task names no program");
        return 1;
    }
    argv.push_back(std::move(program));
    for (std::string& a : cmdline_to_argv(def.arguments)) argv.push_back(std::move(a));
    return 0;
}

}  // namespace taskstore
