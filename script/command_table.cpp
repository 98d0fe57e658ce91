/*
 * Gathers the rows of the command families into one table by keyword id and answers questions
 * about a command from it. The first lookup builds the table and later ones only read it. It holds
 * pointers to the families' rows, so these must stay in place for the whole run.
 */
#include "script/command_table.h"

#include <array>

#include "script/commands/command_families.h"
#include "script/keywords.h"

namespace script {

namespace {

// A new family is one more line here (and its declaration in command_families.h).
const CommandFamily* const FAMILIES[] = {
    &CONTROL_COMMANDS, &VARIABLE_COMMANDS,   &SCRIPT_FILE_COMMANDS, &TRANSFER_COMMANDS, &SETTINGS_COMMANDS,
    &LIST_COMMANDS,    &LOCAL_FILE_COMMANDS, &TEXT_TIME_COMMANDS,   &SYNC_COMMANDS,     &MAIL_COMMANDS,
    &PGP_COMMANDS,     &ARCHIVE_COMMANDS,    &PROGRAM_COMMANDS,
};

using RowTable = std::array<const CommandRow*, CMD_LAST + 1>;

// When two rows claim the same id, the first in the order of FAMILIES wins; rows with an id out of
// range are left out.
const RowTable& rows_by_id() {
    static const RowTable table = [] {
        // The braces set every slot to null, which the test for a taken slot relies on and which a
        // lookup returns for an id without a row.
        RowTable t{};
        for (const CommandFamily* family : FAMILIES)
            for (const CommandRow& row : family->rows)
                if (row.id >= KW_EXITLOOP && row.id <= CMD_LAST && !t[static_cast<size_t>(row.id)])
                    t[static_cast<size_t>(row.id)] = &row;
        return t;
    }();
    return table;
}

}  // namespace

std::span<const CommandFamily* const> script_command_families() { return FAMILIES; }

const CommandRow* script_command_row(int id) {
    if (id < KW_EXITLOOP || id > CMD_LAST) return nullptr;
    return rows_by_id()[static_cast<size_t>(id)];
}

ArgCountRule script_arg_count_rule(int id) {
    const CommandRow* row = script_command_row(id);
    return row ? row->counts : ArgCountRule{};
}

bool script_arg_count_allowed(int id, int count) {
    ArgCountRule r = script_arg_count_rule(id);
    if (count < 0) return false;
    // A negative at_least means there is no open-ended rule, and the bit mask decides: with bits 1
    // and 3 set, counts 1 and 3 pass and 2 fails. The test against 32 keeps the shift within the
    // mask.
    if (r.at_least >= 0 && count >= r.at_least) return true;
    return count < 32 && (r.exact & (1u << count)) != 0;
}

int script_result_class(int command_id) {
    const CommandRow* row = script_command_row(command_id);
    return row ? row->result : 0;
}

bool script_is_match_command(int command_id) {
    const CommandRow* row = script_command_row(command_id);
    return row && row->match;
}

}  // namespace script
