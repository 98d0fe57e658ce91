/*
 * Cuts the reader's characters into tokens, one for each call of lex_next_token. Tokens on the
 * pushback list go out first; then blanks and # comments are skipped, and the class of the first
 * character picks the function that reads the rest. Those functions stop on the first character
 * after their token and leave it as the reader's current one, where the next call takes up. The
 * text of words and operators is looked up in the keyword table, and a hit replaces the general
 * kind with the keyword's id.
 */
#include "script/lexer.h"

namespace script {

namespace {

// Bytes of 128 and above read as blanks outside strings (inside strings they are kept).
int class_of(int c) { return c >= 128 ? CC_SPACE : script_char_class(c); }

// A dot is not in this set, so `@files.count` splits into `@files`, `.` and `count`. Digits may
// continue a word but not begin one.
bool continues_word(int cls) {
    return cls == CC_LETTER || cls == CC_DIGIT || cls == CC_AT || cls == CC_DOLLAR || cls == CC_TILDE ||
           cls == CC_UNDERSCORE;
}

int next(ScriptLexer& lx) { return script_reader_next_char(*lx.reader); }

// Collects characters while `keep(class)` holds, starting with the current character `c`.
// Returns false when the run is longer than SCRIPT_TOKEN_MAX (the run is consumed all the same).
template <typename Keep>
bool collect(ScriptLexer& lx, int c, std::string& text, Keep keep) {
    bool fits = true;
    while (keep(class_of(c))) {
        if (text.size() < SCRIPT_TOKEN_MAX)
            text.push_back(static_cast<char>(c));
        else
            fits = false;
        c = next(lx);
    }
    return fits;
}

int read_word(ScriptLexer& lx, int c, ScriptToken& t) {
    bool fits = collect(lx, c, t.text, continues_word);
    t.cls = TC_TEXT;
    if (!fits) {
        t.kind = TOK_UNKNOWN;
        return LEX_INVALID;
    }
    // The first character decides the kind; text is not empty, since the caller came here on a
    // word character. A keyword found below overrides this choice.
    switch (t.text[0]) {
        case '@': t.kind = TOK_LIST; break;
        case '$': t.kind = TOK_ITEM; break;
        case '~': t.kind = TOK_STRVAR; break;
        default: t.kind = TOK_IDENT; break;
    }
    if (int id = script_keyword_id(t.text)) t.kind = id;
    return LEX_TOKEN;
}

// Digits are counted before the value is built, so ten digits at most reach the sum and int64_t
// cannot overflow. Leading zeros count too. `12ab` gives the number 12 and then the word `ab`.
int read_number(ScriptLexer& lx, int c, ScriptToken& t) {
    collect(lx, c, t.text, [](int cls) { return cls == CC_DIGIT; });
    t.cls = TC_NUMBER;
    if (t.text.size() > static_cast<size_t>(SCRIPT_NUMBER_DIGITS_MAX)) return LEX_NUMBER_TOO_LONG;
    int64_t v = 0;
    for (char d : t.text) v = v * 10 + (d - '0');
    t.kind = TOK_NUMBER;
    t.number = v;
    return LEX_TOKEN;
}

// Takes the longest run of = ! < >, so `<=` is one token. A run that is not in the table, such as
// `=<`, stays TOK_IDENT.
int read_operator(ScriptLexer& lx, int c, ScriptToken& t) {
    bool fits = collect(lx, c, t.text, [](int cls) { return cls == CC_OPERATOR; });
    t.cls = TC_TEXT;
    t.kind = fits ? TOK_IDENT : TOK_UNKNOWN;
    if (!fits) return LEX_INVALID;
    if (int id = script_keyword_id(t.text)) t.kind = id;
    return LEX_TOKEN;
}

// Both quotes are stored in the text and count towards SCRIPT_TOKEN_MAX, which leaves 8189
// characters between them. A line end inside the string becomes a blank.
int read_string(ScriptLexer& lx, ScriptToken& t) {
    bool fits = true;
    auto put = [&](char ch) {
        if (t.text.size() < SCRIPT_TOKEN_MAX)
            t.text.push_back(ch);
        else
            fits = false;
    };
    t.text.push_back('"');
    t.cls = TC_TEXT;
    int c = next(lx);
    for (;;) {
        if (c == SCRIPT_END_OF_INPUT) return LEX_OPEN_STRING;
        if (c == '"') break;
        if (c == '\\') {
            c = next(lx);
            if (c == '\\' || c == '"') {
                put(static_cast<char>(c));
                c = next(lx);
                continue;
            }
            put('\\');  // any other character is kept with its backslash
            // The character after the backslash is still in c and goes through the loop again, so
            // a line end or the end of input there is handled as usual.
            continue;
        }
        put(c == '\n' ? ' ' : static_cast<char>(c));
        c = next(lx);
    }
    put('"');
    next(lx);
    if (!fits) {
        t.kind = TOK_UNKNOWN;
        return LEX_INVALID;
    }
    t.kind = TOK_STRING;
    return LEX_TOKEN;
}

int read_punct(ScriptLexer& lx, int c, ScriptToken& t) {
    switch (c) {
        case '(': t.kind = TOK_LPAREN; break;
        case ')': t.kind = TOK_RPAREN; break;
        case '.': t.kind = TOK_DOT; break;
        case ',': t.kind = TOK_COMMA; break;
        // Only `;` gets here: `#` has the same class, but lex_next_token has already taken it as
        // the start of a comment.
        default: t.kind = TOK_SEMICOLON; break;
    }
    t.cls = TC_PUNCT;
    t.first_char = static_cast<char>(c);
    t.text.assign(1, static_cast<char>(c));
    next(lx);
    return LEX_TOKEN;
}

}  // namespace

// Leaves the reader pointer alone; the caller sets it.
void lex_init(ScriptLexer& lexer) { lexer.pushback.clear(); }

int lex_next_token(ScriptLexer& lexer, ScriptToken& token) {
    token = ScriptToken{};
    if (!lexer.pushback.empty()) {
        token = std::move(lexer.pushback.front());
        lexer.pushback.pop_front();
        return LEX_TOKEN;
    }
    if (lexer.reader == nullptr) return LEX_END;
    ScriptReader& r = *lexer.reader;
    // Once reading has started, the current character is one that the previous token stopped at
    // and did not use. Reading another here would lose it.
    int c = r.started ? r.current : next(lexer);
    for (;;) {
        if (c == SCRIPT_END_OF_INPUT) return LEX_END;
        if (class_of(c) == CC_SPACE) {
            c = next(lexer);
        } else if (c == '#') {
            while (c != '\n' && c != SCRIPT_END_OF_INPUT) c = next(lexer);
            if (c == SCRIPT_END_OF_INPUT) return LEX_END;
            c = next(lexer);
        } else {
            break;
        }
    }
    switch (class_of(c)) {
        case CC_LETTER:
        case CC_AT:
        case CC_DOLLAR:
        case CC_TILDE:
        case CC_UNDERSCORE: return read_word(lexer, c, token);
        case CC_DIGIT: return read_number(lexer, c, token);
        case CC_OPERATOR: return read_operator(lexer, c, token);
        case CC_QUOTE: return read_string(lexer, token);
        case CC_PUNCT: return read_punct(lexer, c, token);
        default: break;
    }
    // A run of invalid characters is taken as one token, so `%%%` gives one error result and not
    // three.
    collect(lexer, c, token.text, [](int cls) { return cls == CC_INVALID; });
    token.kind = TOK_UNKNOWN;
    token.cls = TC_TEXT;
    return LEX_INVALID;
}

// Appending to a deque leaves references to its other elements valid, so earlier tokens can still
// be filled in until they are delivered or the list is cleared.
ScriptToken& lex_token_append(ScriptLexer& lexer) { return lexer.pushback.emplace_back(); }

void lex_pushback_free(ScriptLexer& lexer) { lexer.pushback.clear(); }

}  // namespace script
