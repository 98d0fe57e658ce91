/*
 * Drives a Scintilla control as the script editor's text field. The constructor sets up looks and
 * margins, then binds the events on which the rest runs: a request for colours goes to colourise,
 * while typed characters and Ctrl+Space hand the line before the caret to planning functions in
 * editor::, whose answer is carried out here as a list or inserted text. Positions and lengths are
 * byte counts, as Scintilla's are, so text is read raw before offsets are taken from it.
 */
#include "scpsource/gui/editor/script_edit_ctrl.h"

#include "scpsource/editor/call_tips.h"
#include "scpsource/editor/colouriser.h"
#include "scpsource/editor/completion.h"
#include "scpsource/editor/vocabulary.h"
#include "scpsource/gui/editor/editor_images.h"
#include "scpsource/gui/gui_common.h"

namespace panelgui {

namespace {

// The editor's colours.
const wxColour BLACK(0, 0, 0), WHITE(255, 255, 255), GRAY(128, 128, 128), INDIAN_RED(79, 47, 47),
    MEDIUM_VIOLET_RED(219, 112, 147), PALE_GREEN(143, 188, 143), FOREST_GREEN(35, 142, 35), ORANGE_RED(255, 0, 127),
    SEA_GREEN(35, 142, 107), SLATE_BLUE(0, 127, 255), PURPLE(176, 0, 255), DARK_GREEN(47, 79, 47), MAROON(142, 35, 107),
    CRIMSON(220, 20, 60), ROYAL_BLUE(65, 105, 225), INDIGO(75, 0, 130), NAVY_BLUE(0, 0, 128);

constexpr int MIN_AUTO_LENGTH = 2;
constexpr int LAST_FONT_STYLE = 38;

struct StyleLook {
    int style;
    const wxColour* colour;
    bool bold;
    bool italic;
};
// The style numbers are the ones OnStyleNeeded passes on from colourise, so a style without a row
// here gets the shared font and white background but no colour of its own.
const StyleLook STYLE_LOOKS[] = {
    {editor::ST_DEFAULT, &BLACK, false, false},
    {editor::ST_COMMENT, &GRAY, false, true},
    {editor::ST_ITEM, &ORANGE_RED, true, false},
    {editor::ST_LIST, &FOREST_GREEN, true, false},
    {editor::ST_TEXT_VARIABLE, &SEA_GREEN, true, false},
    {editor::ST_ITEM_MEMBER, &SLATE_BLUE, true, false},
    {editor::ST_LIST_MEMBER, &PURPLE, true, false},
    {editor::ST_COMMAND, &DARK_GREEN, true, false},
    {editor::ST_CONSTANT, &MAROON, true, false},
    {editor::ST_RESULT, &INDIAN_RED, true, false},
    {editor::ST_GRAMMAR, &NAVY_BLUE, true, false},
    {editor::ST_OPERATOR, &CRIMSON, true, false},
    {editor::ST_SINGLE_QUOTED, &ROYAL_BLUE, true, false},
    {editor::ST_DOUBLE_QUOTED, &ROYAL_BLUE, true, false},
    {editor::ST_NUMBER, &INDIGO, true, false},
};

// Indexed by group minus WG_COMMAND, so the order must follow the WG_ values, and a group added
// before WG_MEMBER needs a picture here or SetupVocabulary reads past the end.
const char* const GROUP_IMAGES[] = {"cmpl_cmd.png", "cmpl_kwd.png", "cmpl_cmp.png", "cmpl_flg.png", "cmpl_mbr.png"};

std::string raw_text(wxStyledTextCtrl& ctrl, int from, int to) {
    if (to <= from) return {};
    const wxCharBuffer bytes = ctrl.GetTextRangeRaw(from, to);
    return std::string(bytes.data(), bytes.length());
}

}  // namespace

ScriptEditCtrl::ScriptEditCtrl(wxWindow* parent)
    : wxStyledTextCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, "stcwindow") {
    SetMarginLeft(0);
    SetMarginRight(0);
    SetLexer(wxSTC_LEX_CONTAINER);
    SetupStyles();
    // Must follow SetupStyles: the number margin is measured in the line number style's font.
    SetupMarginsAndMarkers();
    SetupVocabulary();
    Bind(wxEVT_STC_STYLENEEDED, &ScriptEditCtrl::OnStyleNeeded, this);
    Bind(wxEVT_STC_CHARADDED, &ScriptEditCtrl::OnCharAdded, this);
    Bind(wxEVT_KEY_DOWN, &ScriptEditCtrl::OnKeyDown, this);
    Bind(wxEVT_STC_UPDATEUI, &ScriptEditCtrl::OnUpdateUI, this);
}

void ScriptEditCtrl::SetupStyles() {
    const wxFont font(wxFontInfo(10).Family(wxFONTFAMILY_MODERN));
    for (int style = 0; style <= LAST_FONT_STYLE; ++style) {
        StyleSetFont(style, font);
        StyleSetBackground(style, WHITE);
    }
    // Comes after the font loop, because StyleSetFont also sets weight and slant and would undo
    // the bold and italic given here.
    for (const StyleLook& look : STYLE_LOOKS) {
        StyleSetForeground(look.style, *look.colour);
        StyleSetBold(look.style, look.bold);
        StyleSetItalic(look.style, look.italic);
    }
    StyleSetForeground(wxSTC_STYLE_LINENUMBER, GRAY);
    StyleSetBackground(wxSTC_STYLE_LINENUMBER, WHITE);
}

void ScriptEditCtrl::SetupMarginsAndMarkers() {
    SetMarginType(0, wxSTC_MARGIN_NUMBER);
    SetMarginWidth(0, TextWidth(wxSTC_STYLE_LINENUMBER, "_999999"));
    // The symbol margin shows every marker but the current line's twin, parse errors included.
    SetMarginType(SYMBOL_MARGIN, wxSTC_MARGIN_SYMBOL);
    SetMarginWidth(SYMBOL_MARGIN, 16);
    SetMarginSensitive(SYMBOL_MARGIN, true);
    // Bits 1 and 3 are cleared: 2 | 8 is 10, and its complement is -11 as an int, which leaves
    // markers 0, 2 and 4 shown.
    SetMarginMask(SYMBOL_MARGIN, static_cast<int>(~((1u << MARKER_CURRENT_TWIN) | (1u << 3))));
    SetMarginType(2, wxSTC_MARGIN_SYMBOL);
    SetMarginWidth(2, 0);
    SetMarginMask(2, 0);
    MarkerDefine(MARKER_BREAKPOINT, wxSTC_MARK_CIRCLE, INDIAN_RED, INDIAN_RED);
    MarkerDefine(MARKER_ERROR, wxSTC_MARK_SHORTARROW, MEDIUM_VIOLET_RED, MEDIUM_VIOLET_RED);
    MarkerDefine(MARKER_CURRENT, wxSTC_MARK_SHORTARROW, PALE_GREEN, FOREST_GREEN);
    // The current line's twin is in no margin: it gives the whole line a background.
    MarkerDefine(MARKER_CURRENT_TWIN, wxSTC_MARK_BACKGROUND, BLACK, PALE_GREEN);
}

void ScriptEditCtrl::SetupVocabulary() {
    AutoCompSetSeparator(' ');
    AutoCompSetTypeSeparator('?');
    AutoCompSetIgnoreCase(false);
    for (int type = editor::WG_COMMAND; type <= editor::WG_MEMBER; ++type)
        RegisterImage(type, gui_load_png(GROUP_IMAGES[type - editor::WG_COMMAND]));
}

std::string ScriptEditCtrl::LineBeforeCaret() {
    const int caret = GetCurrentPos();
    return raw_text(*this, PositionFromLine(LineFromPosition(caret)), caret);
}

void ScriptEditCtrl::CancelPopups() {
    if (AutoCompActive()) AutoCompCancel();
    if (CallTipActive()) CallTipCancel();
}

void ScriptEditCtrl::OnStyleNeeded(wxStyledTextEvent& event) {
    // Colouring restarts at the line's start because colourise gets the text alone, without any
    // state reached before it: if a line begins at 100 and is styled up to 107, work begins at
    // 100.
    const int start = PositionFromLine(LineFromPosition(GetEndStyled()));
    const int end = event.GetPosition();
    const std::vector<unsigned char> styles = editor::colourise(raw_text(*this, start, end));
    StartStyling(start);
    // Equal neighbours go out in one call: styles 2 2 2 0 become SetStyling(3, 2) and
    // SetStyling(1, 0). SetStyling moves on by itself, so the runs must stay in order.
    for (size_t i = 0; i < styles.size();) {
        size_t run = 1;
        while (i + run < styles.size() && styles[i + run] == styles[i]) ++run;
        SetStyling(static_cast<int>(run), styles[i]);
        i += run;
    }
}

void ScriptEditCtrl::OnCharAdded(wxStyledTextEvent& event) {
    const std::string line = LineBeforeCaret();
    if (event.GetKey() == ' ') {
        if (auto at = editor::call_tip_after_blank(line)) {
            // The tip starts under the command word: with the caret at 120, 12 bytes before it on
            // the line and the word at offset 4, that is 120 - (12 - 4) = 112.
            const int start = GetCurrentPos() - static_cast<int>(line.size() - at->word_start);
            CallTipShow(start, wx_text(std::string(at->tip)));
            CallTipSetHighlight(0, static_cast<int>(at->word_length));
        }
    }
    // An open tip, new or left from an earlier blank, keeps the completion list from opening.
    if (CallTipActive()) return;
    const editor::CompletionStep step = editor::plan_after_typing(line, MIN_AUTO_LENGTH);
    if (step.what == editor::CompletionStep::SHOW && !AutoCompActive())
        AutoCompShow(static_cast<int>(step.typed), wx_text(editor::completion_list_of(step.kind)));
}

void ScriptEditCtrl::ShowCompletion(const std::string& word, int kind, bool interactive) {
    if (AutoCompActive()) return;
    const editor::CompletionStep step = editor::plan_completion(LineBeforeCaret(), word, kind, interactive);
    if (step.what == editor::CompletionStep::INSERT) {
        const int caret = GetCurrentPos();
        InsertText(caret, wx_text(step.insert));
        // InsertText leaves the caret before the new text, so it is moved by hand: from 40 past 5
        // bytes to 45.
        GotoPos(caret + static_cast<int>(step.insert.size()));
    } else if (step.what == editor::CompletionStep::SHOW) {
        AutoCompShow(static_cast<int>(step.typed), wx_text(editor::completion_list_of(step.kind)));
    }
}

void ScriptEditCtrl::OnKeyDown(wxKeyEvent& event) {
    // Ctrl must be the sole modifier. This key is not skipped, so Scintilla does not get it; other
    // keys have to be skipped or typing would stop working.
    if (event.GetKeyCode() == WXK_SPACE && event.GetModifiers() == wxMOD_CONTROL) {
        ShowCompletion(std::string(), editor::CK_WORDS, true);
        return;
    }
    event.Skip();
}

void ScriptEditCtrl::OnUpdateUI(wxStyledTextEvent& event) {
    const int caret = GetCurrentPos();
    // A ';' on either side of the caret closes the tip; the caret >= 1 test avoids looking before
    // the text's start.
    if (CallTipActive() && (GetCharAt(caret) == ';' || (caret >= 1 && GetCharAt(caret - 1) == ';'))) CallTipCancel();
    event.Skip();
}

}  // namespace panelgui
