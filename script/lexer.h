// The script lexer: turns the reader's characters into tokens, after a pushback list of tokens
// that a driver may place in front of the script.
#pragma once
#include <cstdint>
#include <deque>
#include <string>

#include "script/keywords.h"
#include "script/reader.h"

namespace script {

// Results of lex_next_token.
enum LexResult : int {
    LEX_TOKEN = 1,  // a token was read
    LEX_END = 2,    // end of input
    LEX_NUMBER_TOO_LONG = 3,
    LEX_OPEN_STRING = 4,  // end of input inside a string
    LEX_INVALID = 5,      // invalid characters (or a token longer than SCRIPT_TOKEN_MAX)
};

// Token classes.
enum TokenClass : int { TC_NONE = 0, TC_NUMBER = 1, TC_PUNCT = 2, TC_TEXT = 3 };

// The longest token text accepted; longer runs are refused as invalid (never cut).
constexpr size_t SCRIPT_TOKEN_MAX = 8191;
constexpr int SCRIPT_NUMBER_DIGITS_MAX = 10;

struct ScriptToken {
    int kind = TOK_NONE;  // TokenKind or keyword id 13..200
    int cls = TC_NONE;    // TokenClass
    int64_t number = 0;   // value of a number token (at most 10 digits)
    char first_char = 0;  // punctuation tokens: the character itself
    std::string text;     // strings keep their quotes, names their first character
};

struct ScriptLexer {
    ScriptReader* reader = nullptr;
    std::deque<ScriptToken> pushback;  // delivered first, in order
};

void lex_init(ScriptLexer& lexer);
// Reads the next token into `token`; returns a LexResult.
int lex_next_token(ScriptLexer& lexer, ScriptToken& token);
// Appends an empty token (kind 0, class 0) to the pushback list; the caller fills it.
ScriptToken& lex_token_append(ScriptLexer& lexer);
void lex_pushback_free(ScriptLexer& lexer);

}  // namespace script
