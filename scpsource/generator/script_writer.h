// The output of one generation: lines at an indentation of two blanks per level, ended by CR LF,
// in one of the three languages, with the first failure kept (generation then stops writing).
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace scriptgen {

class ScriptWriter {
public:
    explicit ScriptWriter(int language) : language_(language) {}

    int language() const { return language_; }
    bool fscr() const;
    bool vbs() const;
    bool cs() const;

    // A line at the current indentation (an empty text writes an empty line).
    void line(std::string_view text);
    void blank() { line(""); }
    // A line, then one level deeper (an opened block).
    void open(std::string_view text);
    // One level up, then a line (a closed block).
    void close(std::string_view text);
    // One level up, a line, one level down ("end else begin", "Else", "} else {").
    void middle(std::string_view text);
    void indent() { ++level_; }
    void outdent();

    // A comment line: the language's marker and the text.
    void comment(std::string_view text);
    const char* marker() const;

    // The literal of a value; on failure the first reason is kept (naming `what`) and "" returned.
    std::string lit(std::string_view value, std::string_view what = "a text");
    // A variable of the script: "~name" in the script language, "name" otherwise.
    std::string var(std::string_view name) const;

    void fail(std::string message);
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& text() const { return text_; }

private:
    int language_;
    int level_ = 0;
    std::string text_;
    std::string error_;
};

}  // namespace scriptgen
