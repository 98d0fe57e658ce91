// The command table gathered from the families: every statement id has exactly one row, in exactly
// one family, so a new family file cannot take over another family's command.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "script/command_table.h"
#include "script/commands/command_families.h"
#include "script/keywords.h"

using namespace script;

TEST(CommandTable, EveryStatementIdHasExactlyOneRow) {
    std::map<int, std::string> owner;
    for (const CommandFamily* family : script_command_families()) {
        EXPECT_FALSE(family->rows.empty()) << family->name;
        for (const CommandRow& row : family->rows) {
            auto [it, fresh] = owner.emplace(row.id, std::string(family->name));
            EXPECT_TRUE(fresh) << script_word_of(row.id) << " is in " << it->second << " and " << family->name;
        }
    }
    for (int id = KW_EXITLOOP; id <= CMD_LAST; ++id) {
        EXPECT_TRUE(owner.count(id)) << script_word_of(id) << " has no row";
        const CommandRow* row = script_command_row(id);
        ASSERT_NE(row, nullptr) << id;
        EXPECT_EQ(row->id, id);
    }
    EXPECT_EQ(owner.size(), static_cast<size_t>(CMD_LAST - KW_EXITLOOP + 1));
    EXPECT_EQ(script_command_row(KW_EXITLOOP - 1), nullptr);
    EXPECT_EQ(script_command_row(CMD_LAST + 1), nullptr);
}
