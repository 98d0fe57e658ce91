/*
 * Collects the lines of one script in memory and remembers the first thing that went wrong. Block
 * calls move the indentation level around line(), which does the appending; once fail() has stored
 * a message, line() adds nothing more. Callers can therefore write a whole script without testing
 * each call and ask ok() at the end.
 */
#include "scpsource/generator/script_writer.h"

#include "scpsource/generator/script_literal.h"
#include "scpsource/generator/script_model.h"
#include "script/reader.h"

namespace scriptgen {

bool ScriptWriter::fscr() const { return language_ == LANG_SCRIPT; }
bool ScriptWriter::vbs() const { return language_ == LANG_VBSCRIPT; }
bool ScriptWriter::cs() const { return language_ == LANG_CSHARP; }

void ScriptWriter::line(std::string_view text) {
    if (!ok()) return;
    std::string l;
    if (!text.empty()) l.assign(static_cast<size_t>(level_) * 2, ' ');
    l += text;
    // The script reader cuts longer lines into pieces, which would change the script.
    if (fscr() && l.size() > static_cast<size_t>(script::SCRIPT_LINE_MAX)) {
        // The size tested includes the indentation but not the CR LF, so the same text can fit at
        // one level and fail deeper down.
        fail("a line of the script would be longer than " + std::to_string(script::SCRIPT_LINE_MAX) +
             " characters; shorten the values it holds");
        return;
    }
    text_ += l;
    text_ += "\r\n";
}

void ScriptWriter::open(std::string_view text) {
    line(text);
    ++level_;
}

void ScriptWriter::close(std::string_view text) {
    outdent();
    line(text);
}

void ScriptWriter::middle(std::string_view text) {
    outdent();
    line(text);
    ++level_;
}

void ScriptWriter::outdent() {
    if (level_ > 0) --level_;
}

const char* ScriptWriter::marker() const { return fscr() ? "#" : vbs() ? "'" : "//"; }

void ScriptWriter::comment(std::string_view text) { line(std::string(marker()) + std::string(text)); }

std::string ScriptWriter::lit(std::string_view value, std::string_view what) {
    std::string out, why;
    if (!gen_literal(language_, value, out, &why)) {
        fail("cannot write " + std::string(what) + ": " + why);
        // An empty literal lets the caller finish building its line, which line() then drops.
        return "\"\"";
    }
    return out;
}

std::string ScriptWriter::var(std::string_view name) const { return (fscr() ? "~" : "") + std::string(name); }

void ScriptWriter::fail(std::string message) {
    // ok() tests whether error_ is empty, so a failure reported with an empty message would go
    // unnoticed.
    if (error_.empty()) error_ = std::move(message);
}

}  // namespace scriptgen
