/*
 * Carries out one command statement: it finds the table row, wraps the statement in a CommandCall
 * and hands over to the row's run function, or ends with status 1 when there is no such function
 * or a needed engine is absent. The row also tells which values are credentials. The echo and the
 * collection of secret variables both ask secret_value and must count values alike, or one would
 * show what the other hides.
 */
#include "script/command_dispatch.h"

#include <set>
#include <string>

#include "base/text_util.h"
#include "script/command_table.h"
#include "script/commands/command_call.h"
#include "script/executor.h"
#include "script/keywords.h"

namespace script {
namespace {

// A literal's text without its opening quote.
std::string_view unquoted(std::string_view text) { return !text.empty() && text[0] == '"' ? text.substr(1) : text; }

// Whether the value at `value` (counted without the members after a dot) is a credential.
bool secret_value(const CommandRow* row, int value, std::string_view text) {
    // A value is secret by its position in the row or, in rows marked secret_command, by its text,
    // which is tested without the opening quote.
    return row && (value == row->secret || value == row->secret_also ||
                   (row->secret_command && engine::text_is_secret_command(unquoted(text))));
}

void collect_secret_variables(const StatementList& list, std::set<const ScriptSymbol*>& out) {
    for (const auto& st : list.items) {
        // script_command_row also answers for ids from KW_EXITLOOP on, so the lower bound for
        // commands is tested here.
        const CommandRow* row = st->id >= CMD_FIRST ? script_command_row(st->id) : nullptr;
        int value = -1;
        bool after_dot = false;
        for (const ScriptArg& a : st->args) {
            // For the arguments a . b c, the dot and b are skipped, so a is value 0 and c is value
            // 1.
            if (a.kind == TOK_DOT || after_dot) {
                after_dot = a.kind == TOK_DOT;
                continue;
            }
            ++value;
            if (a.kind == TOK_STRVAR && a.symbol && secret_value(row, value, a.symbol->text)) out.insert(a.symbol);
        }
        // Commands nested in blocks and else branches count too, whether or not a run would reach
        // them.
        collect_secret_variables(st->body, out);
        collect_secret_variables(st->else_branch, out);
    }
}

}  // namespace

std::set<const ScriptSymbol*> script_secret_variables(const ScriptProgram& program) {
    std::set<const ScriptSymbol*> out;
    collect_secret_variables(program.statements, out);
    return out;
}

void rt_echo_command(const ScriptRuntime& rt, const ScriptStatement& st) {
    // The command and its parameters are shown in a field of 390 characters.
    constexpr size_t ECHO_FIELD = 390;
    std::string line(script_word_of(st.id));
    if (!st.args.empty()) line += ". Parameter(s):";
    const CommandRow* row = script_command_row(st.id);
    int value = -1;
    bool after_dot = false;
    for (const ScriptArg& a : st.args) {
        if (a.kind == TOK_DOT) {
            line += ".";
            after_dot = true;
            continue;
        }
        std::string text = a.symbol ? a.symbol->text : std::string(script_keyword_word(a.kind));
        if (after_dot) {
            line += text;
            after_dot = false;
            continue;
        }
        ++value;
        line += "  ";
        // The text is replaced before the line is cut to length, so no part of a secret is left in
        // it.
        line += secret_value(row, value, text) ? "(not displayed)" : text;
    }
    if (line.size() > ECHO_FIELD) {
        // If a three-byte character starts at byte 389, byte 390 is a continuation byte, so the
        // cut moves back to 389 and the whole character is dropped.
        size_t cut = ECHO_FIELD;
        // Never half a UTF-8 character.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        line.resize(cut);
    }
    rt_log_line(rt, LOG_CAT_INFO, "Script Engine: Line " + std::to_string(st.line) + ": Executing " + line);
}

void script_dispatch(ScriptRuntime& rt, const ScriptStatement& st) {
    const CommandRow* row = st.id >= CMD_FIRST ? script_command_row(st.id) : nullptr;
    // Gives CommandCall a row to take when the id has none.
    static const CommandRow NO_ROW{};
    CommandCall call(rt, st, row ? *row : NO_ROW);
    // No row, or a row that is never carried out: status 1 at once, without an echo.
    if (!row || !row->run) return call.finish(1);
    // The echo comes first, so that the log names the command before its error.
    if (row->needs_engine && !rt.engine.context) {
        call.echo();
        call.error_line("Command " + std::string(script_word_of(st.id)) +
                        " needs a transfer engine, and this run has none");
        return call.finish(1);
    }
    row->run(call);
}

}  // namespace script
