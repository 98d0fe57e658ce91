/*
 * Gives each byte of a text a style with a state machine that reads one character at a time. The
 * state is the style of the open token: step either lets a character join that token or closes it,
 * and dispatch then opens the next one from the same character. Styles are written only when a
 * token closes, because a word, member or operator must be complete before the vocabulary's lists
 * can settle its colour. A line start drops the state, so nothing open carries over.
 */
#include "scpsource/editor/colouriser.h"

#include "scpsource/editor/vocabulary.h"
#include "scpsource/editor/word_chars.h"

namespace editor {

namespace {

bool is_operator_char(char c) { return c == '<' || c == '=' || c == '>'; }
bool starts_operator(char c) { return c == '!' || is_operator_char(c); }

class Colouriser {
public:
    explicit Colouriser(std::string_view text) : text_(text), styles_(text.size(), ST_DEFAULT) {}

    std::vector<unsigned char> run() {
        for (size_t i = 0; i < text_.size(); ++i) {
            // The line end's own bytes still belong to the token before them; in "\r\n" the break
            // falls after the "\n".
            if (i > 0 && at_line_start(i)) {
                finish(i);
                state_ = ST_DEFAULT;
            }
            step(i);
        }
        finish(text_.size());
        return std::move(styles_);
    }

private:
    bool at_line_start(size_t i) const {
        const char prev = text_[i - 1];
        return prev == '\n' || (prev == '\r' && text_[i] != '\n');
    }

    // Colours the open token [start_, end) and starts a new one at `end` in `state`.
    void colour_to(size_t end, unsigned char style) {
        // Does nothing when the token was already closed at `end`, so finishing twice at the same
        // place is harmless.
        for (size_t i = start_; i < end; ++i) styles_[i] = style;
        start_ = end;
    }
    void finish(size_t end) { colour_to(end, closing_style(end)); }

    // The style of the open token when it ends at `end`.
    unsigned char closing_style(size_t end) const {
        const std::string_view token = text_.substr(start_, end - start_);
        switch (state_) {
            case ST_WORD:
                // The first list that has the word wins. Adding the list's number works only while
                // ST_COMMAND to ST_GRAMMAR keep the order of these lists: WL_RESULTS is 2, so 11 +
                // 2 gives ST_RESULT.
                for (int list : {WL_COMMANDS, WL_CONSTANTS, WL_RESULTS, WL_GRAMMAR})
                    if (colour_list_has(list, token.substr(0, MAX_LOOKUP_WORD)))
                        return static_cast<unsigned char>(ST_COMMAND + list);
                return ST_WORD;
            case ST_ITEM_MEMBER:
            case ST_LIST_MEMBER: {
                const int list = state_ == ST_ITEM_MEMBER ? WL_ITEM_MEMBERS : WL_LIST_MEMBERS;
                // The token starts with its dot, which is skipped for the lookup but coloured with
                // the name.
                return colour_list_has(list, token.substr(1, MAX_LOOKUP_WORD)) ? state_
                                                                               : static_cast<unsigned char>(ST_DEFAULT);
            }
            case ST_OPERATOR:
                return static_cast<unsigned char>(colour_list_has(WL_OPERATORS, token) ? ST_OPERATOR : ST_DEFAULT);
            default: return state_;
        }
    }

    void end_token(size_t i) {
        finish(i);
        state_ = ST_DEFAULT;
    }

    void step(size_t i) {
        const char c = text_[i];
        switch (state_) {
            case ST_COMMENT: return;
            case ST_NUMBER:
                if (is_ascii_digit(c)) return;
                end_token(i);
                break;
            case ST_SINGLE_QUOTED:
            case ST_DOUBLE_QUOTED:
                if (escaped_) {
                    escaped_ = false;
                    return;
                }
                if (state_ == ST_DOUBLE_QUOTED && c == '\\') {
                    escaped_ = true;
                    return;
                }
                if (c == (state_ == ST_SINGLE_QUOTED ? '\'' : '"')) {
                    // The closing quote is part of the text, and returning without dispatch keeps
                    // it from opening a new one.
                    finish(i + 1);
                    state_ = ST_DEFAULT;
                }
                return;
            case ST_TEXT_VARIABLE:
            case ST_WORD:
            case ST_ITEM_MEMBER:
            case ST_LIST_MEMBER:
                if (is_word_char(c)) return;
                end_token(i);
                break;
            case ST_ITEM:
            case ST_LIST:
                if (is_word_char(c)) return;
                if (c == '.') {
                    // The dot opens the member token: "$a.size" becomes "$a" and ".size". A second
                    // dot ends the member, since that state accepts word characters only.
                    finish(i);
                    state_ = state_ == ST_ITEM ? ST_ITEM_MEMBER : ST_LIST_MEMBER;
                    return;
                }
                end_token(i);
                break;
            case ST_OPERATOR:
                // A "!" can start an operator but not continue one, so "=!" is split into two
                // tokens.
                if (is_operator_char(c)) return;
                end_token(i);
                break;
            default: break;
        }
        dispatch(i, c);
    }

    void dispatch(size_t i, char c) {
        finish(i);
        escaped_ = false;
        if (c == '#')
            state_ = ST_COMMENT;
        else if (c == '~')
            state_ = ST_TEXT_VARIABLE;
        else if (c == '$')
            state_ = ST_ITEM;
        else if (c == '@')
            state_ = ST_LIST;
        else if (is_ascii_letter(c) || c == '_')
            state_ = ST_WORD;
        else if (starts_operator(c))
            state_ = ST_OPERATOR;
        else if (is_ascii_digit(c))
            state_ = ST_NUMBER;
        else if (c == '\'')
            state_ = ST_SINGLE_QUOTED;
        else if (c == '"')
            state_ = ST_DOUBLE_QUOTED;
        else
            state_ = ST_DEFAULT;
    }

    std::string_view text_;
    std::vector<unsigned char> styles_;
    unsigned char state_ = ST_DEFAULT;
    // Bytes before this position have their final style.
    size_t start_ = 0;
    bool escaped_ = false;
};

}  // namespace

std::vector<unsigned char> colourise(std::string_view text) { return Colouriser(text).run(); }

}  // namespace editor
