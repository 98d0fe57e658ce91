/*
 * Builds the statement tree of a script by recursive descent over the lexer's tokens. The current
 * token lives in p.token: a statement function starts with its first token there and returns the
 * lexer result for the token after the statement, so its caller goes on without reading again. New
 * statements go to the list that program.receiving points at, and entering or leaving a block
 * swaps that pointer through a stack. Errors are counted and recorded, then parsing picks up at a
 * later statement, so one run can report several.
 */
#include "script/parser.h"

#include "script/command_table.h"

namespace script {

namespace {

// Overwrites p.token, so whatever is needed of the old token has to be stored before this call.
int next(ScriptParser& p) { return lex_next_token(*p.lexer, p.token); }

// This is where the reader stands now, not a line stored with the token; it is 0 without a lexer
// or reader.
int reader_line(const ScriptParser& p) {
    return (p.lexer != nullptr && p.lexer->reader != nullptr) ? p.lexer->reader->line_number : 0;
}

// `begin`, `end`, `else` and `none` are not starts; the ids above KW_FOREACH are the commands.
bool is_statement_start(int kind) {
    return kind == KW_IF || kind == KW_LOOP || kind == KW_RETRY || kind == KW_ONERROR || kind == KW_WHILE ||
           kind == KW_FOREACH || (kind > KW_FOREACH && kind <= CMD_LAST);
}

// Relies on the order of the token kinds: whatever lies from TOK_LIST to TOK_STRING is taken as an
// argument.
bool is_value(int kind) { return kind >= TOK_LIST && kind <= TOK_STRING; }

// Reads tokens, recording nothing, until a statement start (returns 1 with it current) or the end
// of input or a string left open (returns 2).
int skip_to_statement(ScriptParser& p) {
    for (;;) {
        int r = next(p);
        if (r == LEX_END || r == LEX_OPEN_STRING) return LEX_END;
        if (r == LEX_TOKEN && is_statement_start(p.token.kind)) return LEX_TOKEN;
    }
}

// After an error on the current token: a statement start or an `end` is kept so that the statement
// it begins (or the block it closes) is parsed; anything else is skipped.
int resync(ScriptParser& p) {
    if (is_statement_start(p.token.kind) || p.token.kind == KW_END) return LEX_TOKEN;
    return skip_to_statement(p);
}

// A lexer result other than a token in the middle of a statement.
int lex_fail(ScriptParser& p, int r, int own_code) {
    // own_code is used for invalid characters only; input that ends and numbers that are too long
    // have fixed codes.
    switch (r) {
        case LEX_END: parse_error(p, 4); return LEX_END;
        case LEX_OPEN_STRING: parse_error(p, 4); return LEX_OPEN_STRING;
        case LEX_NUMBER_TOO_LONG: parse_error(p, 3); return skip_to_statement(p);
        default: parse_error(p, own_code); return skip_to_statement(p);
    }
}

// The argument keeps the token's text as a shared symbol, so the same name used twice gives the
// same pointer.
void add_value(ScriptParser& p, ScriptStatement& st) {
    st.args.push_back(ScriptArg{p.token.kind, parse_symbol_intern(*p.symbols, p.token.text)});
}

// Skips a block that is nested too deeply, without recursion, up to its matching `end`.
int skip_block(ScriptParser& p) {
    // Starts at 1 for the `begin` already read. A nested `begin` raises it to 2, its `end` brings
    // it back to 1, and the next `end` reaches 0 and stops.
    long open = 1;
    for (;;) {
        int r = next(p);
        if (r == LEX_END || r == LEX_OPEN_STRING) return r;
        if (r != LEX_TOKEN) continue;
        if (p.token.kind == KW_BEGIN) ++open;
        if (p.token.kind == KW_END && --open == 0) return LEX_TOKEN;
    }
}

// Parses a block body after its `begin`; returns 1 when it stopped at `end` (the current token).
int parse_block(ScriptParser& p, StatementList& list) {
    // Bounds the recursion. A block that is too deep gives one error and an empty list, and
    // skip_block also stops on the matching `end`, so the caller goes on as after a parsed block.
    if (p.depth >= SCRIPT_MAX_BLOCK_DEPTH) {
        parse_error(p, 5);
        return skip_block(p);
    }
    parse_push_block(*p.program, list);
    ++p.depth;
    int r = parse_statements(p, KW_END);
    --p.depth;
    parse_pop_block(*p.program);
    return r;
}

// A block that must close with `end`; then the token after it is read. Returns the lexer result.
int parse_closed_block(ScriptParser& p, StatementList& list) {
    int r = parse_block(p, list);
    if (r != LEX_TOKEN) {
        // Each enclosing block that is still open reports this as the calls return, so input that
        // ends three blocks deep gives it three times.
        parse_error(p, 9);
        return r;
    }
    return next(p);
}

// Condition tokens up to `begin`. Returns true at `begin`; otherwise false with the result in r.
bool parse_condition(ScriptParser& p, ScriptStatement& st, int own_code, int& r) {
    for (;;) {
        r = next(p);
        if (r != LEX_TOKEN) {
            r = lex_fail(p, r, own_code);
            return false;
        }
        int k = p.token.kind;
        if (is_value(k)) {
            add_value(p, st);
        } else if (k == TOK_DOT || (k >= KW_EQ && k <= KW_MEMBER_LAST)) {
            // Operators, members and dots are known by their kind alone, so the symbol is null.
            // Brackets and commas are dropped: `(@a eq "x")` becomes the three arguments `@a`,
            // `eq` and `"x"`.
            st.args.push_back(ScriptArg{k, nullptr});
        } else if (k == TOK_LPAREN || k == TOK_RPAREN || k == TOK_COMMA) {
        } else if (k == KW_BEGIN) {
            return true;
        } else {
            parse_error(p, own_code);
            r = resync(p);
            return false;
        }
    }
}

// Must run while the keyword is still the current token, as it supplies the id. The statement
// joins the tree before the rest is checked, so one that fails later stays there with the
// arguments read so far.
ScriptStatement& begin_statement(ScriptParser& p, int line) {
    ScriptStatement& st = parse_statement_append(*p.program->receiving);
    st.id = p.token.kind;
    st.line = line;
    return st;
}

int parse_command(ScriptParser& p, int line) {
    ScriptStatement& st = begin_statement(p, line);
    int r = next(p);
    // Ids up to CMD_FTPDISCONNECT take no arguments: `exitloop;` and `exitloop();` are both
    // accepted, and anything else before the `;` is error 7.
    if (st.id <= CMD_FTPDISCONNECT) {
        if (r == LEX_TOKEN && p.token.kind == TOK_LPAREN) r = next(p);
        if (r == LEX_TOKEN && p.token.kind == TOK_RPAREN) r = next(p);
        if (r == LEX_TOKEN && p.token.kind == TOK_SEMICOLON) return next(p);
        if (r == LEX_TOKEN) {
            parse_error(p, 7);
            return resync(p);
        }
        if (r == LEX_END) {
            parse_error(p, 7);
            return LEX_END;
        }
        return lex_fail(p, r, 7);
    }
    // The first pass uses the token read above; later passes read their own.
    for (;; r = next(p)) {
        if (r == LEX_END) {
            parse_check_arg_count(p, st);
            parse_error(p, 4);
            return LEX_END;
        }
        if (r != LEX_TOKEN) return lex_fail(p, r, 5);
        int k = p.token.kind;
        if (is_value(k)) {
            add_value(p, st);
        } else if (k == TOK_DOT || (k >= KW_FIRST && k <= KW_OPTION_LAST) ||
                   (k >= KW_MEMBER_FIRST && k <= KW_MEMBER_LAST)) {
            st.args.push_back(ScriptArg{k, nullptr});
        } else if (k == TOK_LPAREN || k == TOK_RPAREN || k == TOK_COMMA) {
        } else if (k == TOK_SEMICOLON) {
            // The count is checked at the `;` or at the end of input, so a command broken off by
            // another error reports just that one. A dot and a member each count: `@files.count`
            // is three arguments.
            parse_check_arg_count(p, st);
            return next(p);
        } else {
            parse_error(p, 5);
            return resync(p);
        }
    }
}

int parse_if_or_while(ScriptParser& p, int line) {
    ScriptStatement& st = begin_statement(p, line);
    bool is_while = st.id == KW_WHILE;
    int r = 0;
    if (!parse_condition(p, st, is_while ? 53 : 5, r)) return r;
    r = parse_closed_block(p, st.body);
    // parse_closed_block has already read the token after `end`, so an `else` would be current
    // now. After a `while` it is left to the caller, where it is an error.
    if (is_while || r != LEX_TOKEN || p.token.kind != KW_ELSE) return r;
    r = next(p);
    if (r != LEX_TOKEN) return lex_fail(p, r, 10);
    // `else if` is not a form of its own: the missing `begin` is error 10, and resync keeps the
    // `if`, which is then parsed as a separate statement.
    if (p.token.kind != KW_BEGIN) {
        parse_error(p, 10);
        return resync(p);
    }
    return parse_closed_block(p, st.else_branch);
}

// Reads the next token and checks that it is one of the kinds wanted; on failure records `code`.
// Returns 0 when it is, else the lexer result to return from the statement.
int expect(ScriptParser& p, std::initializer_list<int> kinds, int code) {
    // Lexer results start at 1, which leaves 0 free to mean success. LEX_TOKEN from here means
    // that the statement failed but parsing can go on at the current token.
    int r = next(p);
    if (r != LEX_TOKEN) return lex_fail(p, r, code);
    for (int k : kinds)
        if (p.token.kind == k) return 0;
    parse_error(p, code);
    return resync(p);
}

// Accepts `loop 3 begin ... end`, with a number or a ~ variable as the single argument and no
// brackets around it.
int parse_loop(ScriptParser& p, int line) {
    ScriptStatement& st = begin_statement(p, line);
    if (int r = expect(p, {TOK_NUMBER, TOK_STRVAR}, 8)) return r;
    add_value(p, st);
    if (int r = expect(p, {KW_BEGIN}, 10)) return r;
    return parse_closed_block(p, st.body);
}

// `foreach $f in @files begin` stores `$f` as the first argument and `@files` as the second; the
// words `in` and `begin` are not kept.
int parse_foreach(ScriptParser& p, int line) {
    ScriptStatement& st = begin_statement(p, line);
    if (int r = expect(p, {TOK_LIST, TOK_ITEM}, 11)) return r;
    add_value(p, st);
    if (int r = expect(p, {KW_IN}, 11)) return r;
    if (int r = expect(p, {TOK_LIST, TOK_ITEM}, 11)) return r;
    add_value(p, st);
    if (int r = expect(p, {KW_BEGIN}, 10)) return r;
    return parse_closed_block(p, st.body);
}

int parse_retry(ScriptParser& p, int line) {
    ScriptStatement& st = begin_statement(p, line);
    if (int r = expect(p, {TOK_NUMBER, TOK_STRVAR}, 51)) return r;
    add_value(p, st);
    if (int r = expect(p, {TOK_COMMA}, 51)) return r;
    if (int r = expect(p, {TOK_NUMBER, TOK_STRVAR}, 51)) return r;
    add_value(p, st);
    int r = next(p);
    if (r != LEX_TOKEN) return lex_fail(p, r, 51);
    // Only a command may follow the two values; blocks such as `if` or `loop` have ids up to
    // KW_FOREACH and are refused.
    if (p.token.kind <= KW_FOREACH) {
        parse_error(p, 51);
        return resync(p);
    }
    // The command goes into the body without `begin` and `end`, so the body holds one statement.
    // The executor counts on this when it retries by going back to the first statement of the
    // current list.
    parse_push_block(*p.program, st.body);
    r = parse_command(p, reader_line(p));
    parse_pop_block(*p.program);
    return r;
}

int parse_onerror(ScriptParser& p, int line) {
    ScriptStatement& st = begin_statement(p, line);
    int r = next(p);
    if (r != LEX_TOKEN) return lex_fail(p, r, 52);
    if (p.token.kind == KW_NONE) {
        // `onerror none` is marked by this single argument, while the block form has two.
        st.args.push_back(ScriptArg{KW_NONE, nullptr});
        r = next(p);
        if (r == LEX_TOKEN && p.token.kind == TOK_SEMICOLON) return next(p);
        if (r == LEX_END) return LEX_END;  // a missing ';' at the very end is not reported
        if (r == LEX_TOKEN) {
            parse_error(p, 7);
            return resync(p);
        }
        return lex_fail(p, r, 7);
    }
    if (p.token.kind == KW_BEGIN) {
        // The executor writes the failed command's word to the variable of the first argument and
        // the message to that of the second, so their order matters. They share the script's
        // symbol table, so the handler's body can read them by these names.
        st.args.push_back(ScriptArg{TOK_STRVAR, parse_symbol_intern(*p.symbols, "~ERRORCOMMAND")});
        st.args.push_back(ScriptArg{TOK_STRVAR, parse_symbol_intern(*p.symbols, "~ERRORMESSAGE")});
        return parse_closed_block(p, st.body);
    }
    parse_error(p, 52);
    return resync(p);
}

}  // namespace

// Symbols are numbered in order of first appearance, and the count rises only for new text.
// Arguments hold the returned pointers, so the table has to live as long as the program that uses
// it.
const ScriptSymbol* parse_symbol_intern(ScriptSymbolTable& table, std::string_view text) {
    auto it = table.by_text.find(text);
    if (it != table.by_text.end()) return &*it;
    return &*table.by_text.emplace(ScriptSymbol{std::string(text), table.count++}).first;
}

void parse_error(ScriptParser& p, int code) {
    // Counted even when there is no list to record in, so the count returned by script_parse does
    // not depend on one.
    ++p.error_count;
    if (p.errors == nullptr) return;
    int line = reader_line(p);
    p.errors->push_back(ScriptParseError{
        code, line, "Script Engine: Parse Error on line " + std::to_string(line) + " - " + script_error_text(code)});
}

// Saves the list in use and directs new statements to `list`; pair it with parse_pop_block on
// every path, or later statements land in the wrong block.
void parse_push_block(ScriptProgram& program, StatementList& list) {
    program.block_stack.push_back(program.receiving);
    program.receiving = &list;
}

void parse_pop_block(ScriptProgram& program) {
    // With nothing saved, statements go to the top level again.
    if (program.block_stack.empty()) {
        program.receiving = &program.statements;
        return;
    }
    program.receiving = program.block_stack.back();
    program.block_stack.pop_back();
}

ScriptStatement& parse_statement_append(StatementList& list) {
    auto st = std::make_unique<ScriptStatement>();
    ScriptStatement* raw = st.get();
    // Link the old last statement before the new one is added, while back() still means the old
    // one. The list owns the statements through unique_ptr, so `next` and references to them
    // survive its growth.
    if (!list.items.empty()) list.items.back()->next = raw;
    list.items.push_back(std::move(st));
    return *raw;
}

void parse_check_arg_count(ScriptParser& parser, const ScriptStatement& statement) {
    if (statement.id < KW_EXITLOOP || statement.id > CMD_LAST) {
        parse_error(parser, 26);
        return;
    }
    if (!script_arg_count_allowed(statement.id, static_cast<int>(statement.args.size()))) parse_error(parser, 12);
}

int parse_statement(ScriptParser& p) {
    int line = reader_line(p);
    int k = p.token.kind;
    if (k > KW_FOREACH && k <= CMD_LAST) return parse_command(p, line);
    switch (k) {
        case KW_IF:
        case KW_WHILE: return parse_if_or_while(p, line);
        case KW_LOOP: return parse_loop(p, line);
        case KW_RETRY: return parse_retry(p, line);
        case KW_ONERROR: return parse_onerror(p, line);
        case KW_FOREACH: return parse_foreach(p, line);
        // Reached by a stray `end` or `else`, among others. resync would keep an `end` current and
        // the loop in parse_statements would never get past it, so this reads on instead.
        default: parse_error(p, 5); return skip_to_statement(p);
    }
}

int parse_statements(ScriptParser& p, int end_kind) {
    int r = next(p);
    while (r != LEX_END) {
        if (r == LEX_TOKEN) {
            // Tested before parse_statement, so the closing `end` is left current for the caller.
            // At the top level end_kind is TOK_NONE, which no token read from the text has, so an
            // `end` there is an error.
            if (p.token.kind == end_kind) return LEX_TOKEN;
            r = parse_statement(p);
        } else {
            // The lexer's results 3, 4 and 5 serve directly as error codes here.
            parse_error(p, r);
            if (r == LEX_OPEN_STRING) return r;
            r = skip_to_statement(p);
        }
    }
    return r;
}

// Returns the number of errors; `out` is filled in either case, so check for 0 before running the
// program. program.receiving must already point at a list, because the first statement is appended
// through it.
int script_parse(ScriptLexer& lexer, ScriptParse& out) {
    ScriptParser p;
    p.lexer = &lexer;
    p.symbols = &out.symbols;
    p.program = &out.program;
    p.errors = &out.errors;
    parse_statements(p, TOK_NONE);
    out.program.block_stack.clear();
    // Leaves the program ready to take more statements at its top level, wherever the parse
    // stopped.
    out.program.receiving = &out.program.statements;
    return p.error_count;
}

// The reader and lexer end with this call. The result does not need them, as symbols hold their
// own copies of the text.
int script_parse_text(const std::string& text, ScriptParse& out) {
    ScriptReader reader;
    script_reader_set_text(reader, text);
    ScriptLexer lexer;
    lex_init(lexer);
    lexer.reader = &reader;
    return script_parse(lexer, out);
}

}  // namespace script
