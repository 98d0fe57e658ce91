// The script parser: turns the token stream of a whole script into a statement tree, checks the
// grammar and the argument counts, and collects every error with its line.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "script/lexer.h"

namespace script {

// Blocks nested deeper than this are refused with a parse error (the parser recurses per block).
constexpr int SCRIPT_MAX_BLOCK_DEPTH = 200;

// One distinct value text (name, number or string exactly as read); equal texts share a symbol.
struct ScriptSymbol {
    std::string text;
    int index = 0;
};

// Symbols are found by their text in constant time; each keeps its address for the table's life.
struct ScriptSymbolTable {
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
        size_t operator()(const ScriptSymbol& symbol) const { return (*this)(std::string_view(symbol.text)); }
    };
    struct TextEqual {
        using is_transparent = void;
        static std::string_view view(std::string_view text) { return text; }
        static std::string_view view(const ScriptSymbol& symbol) { return symbol.text; }
        bool operator()(const auto& a, const auto& b) const { return view(a) == view(b); }
    };
    std::unordered_set<ScriptSymbol, TextHash, TextEqual> by_text;
    int count = 0;
};

const ScriptSymbol* parse_symbol_intern(ScriptSymbolTable& table, std::string_view text);

// kind: a value token kind 3..7, TOK_DOT, or the keyword id of an option, condition or member word.
struct ScriptArg {
    int kind = 0;
    const ScriptSymbol* symbol = nullptr;  // values only
};

struct ScriptStatement;

// A statement list (top level, a body, an else branch); statements are also linked forward.
struct StatementList {
    std::vector<std::unique_ptr<ScriptStatement>> items;
    ScriptStatement* first() const { return items.empty() ? nullptr : items.front().get(); }
    size_t size() const { return items.size(); }
};

// A script holds one of these per statement: the two numbers share a word to keep it small.
struct ScriptStatement {
    int id = 0;  // 87 if, 90 loop, 93 retry, 94 onerror, 95 while, 97 foreach, or 98..200
    int line = 0;
    std::vector<ScriptArg> args;
    StatementList body;  // if branch; body of loop, while, foreach, retry (one command), onerror
    StatementList else_branch;
    ScriptStatement* next = nullptr;
};

struct ScriptProgram {
    ScriptProgram() = default;
    ScriptProgram(const ScriptProgram&) = delete;
    ScriptProgram& operator=(const ScriptProgram&) = delete;

    StatementList statements;
    std::vector<StatementList*> block_stack;  // saved receiving lists, newest last
    StatementList* receiving = &statements;
};

struct ScriptParseError {
    int code = 0;
    int line = 0;
    std::string message;  // "Script Engine: Parse Error on line %d - %s"
};

struct ScriptParser {
    ScriptToken token;
    int error_count = 0;
    int depth = 0;
    ScriptLexer* lexer = nullptr;
    ScriptSymbolTable* symbols = nullptr;
    ScriptProgram* program = nullptr;
    std::vector<ScriptParseError>* errors = nullptr;
};

// Parses statements until a token of `end_kind` (it stays current; returns 1), the end of input
// (2) or a string left open (4). The driver calls it once with end kind 0.
int parse_statements(ScriptParser& parser, int end_kind);
// Parses the statement that begins with the current token; returns the last lexer result.
int parse_statement(ScriptParser& parser);
// Records error 12 when the argument count is not allowed, 26 for an id outside 98..200.
void parse_check_arg_count(ScriptParser& parser, const ScriptStatement& statement);
void parse_error(ScriptParser& parser, int code);
void parse_push_block(ScriptProgram& program, StatementList& list);
void parse_pop_block(ScriptProgram& program);
ScriptStatement& parse_statement_append(StatementList& list);

// The text of an error code 3..53 (parse and runtime errors); "syntax error encountered." otherwise.
const char* script_error_text(int code);

// A whole parse: symbols, tree and errors of one script.
struct ScriptParse {
    ScriptSymbolTable symbols;
    ScriptProgram program;
    std::vector<ScriptParseError> errors;
};

// Parses everything the lexer delivers (its pushback list first); returns the error count.
int script_parse(ScriptLexer& lexer, ScriptParse& out);
// Convenience for a script held in memory.
int script_parse_text(const std::string& text, ScriptParse& out);

}  // namespace script
