// Parser: statement tree, parse errors with their lines, resynchronisation and argument counts.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "script/command_table.h"
#include "script/parser.h"

using namespace script;

namespace {

using Errors = std::vector<std::pair<int, int>>;  // (code, line)

// Keeps the order in which the errors were recorded and leaves out their messages, so a whole list
// can be compared at once.
Errors errors_of(const ScriptParse& parse) {
    Errors out;
    for (const auto& e : parse.errors) out.emplace_back(e.code, e.line);
    return out;
}

// Declared ahead because statements hold lists and lists hold statements, so the two functions
// call each other.
void dump_list(std::ostream& os, const StatementList& list);

// Writes a statement as word(arguments){body}else{branch}, for example loop(3){print("x")}. Commas
// and outer parentheses are not among the arguments, so different spellings of a command give the
// same text.
void dump_statement(std::ostream& os, const ScriptStatement& st) {
    os << script_keyword_word(st.id) << "(";
    bool first = true;
    for (const auto& a : st.args) {
        // A member access is stored as three arguments: the variable, the dot and the member word.
        // Leaving out the blank before the last two prints $f.name in one piece.
        if (!first && a.kind != TOK_DOT && !(a.kind >= KW_MEMBER_FIRST && a.kind <= KW_MEMBER_LAST)) os << " ";
        first = false;
        // Arguments with a symbol print the script's own text, the others the word of their
        // keyword. A dot has neither, so it is written out.
        if (a.symbol)
            os << a.symbol->text;
        else if (a.kind == TOK_DOT)
            os << ".";
        else
            os << script_keyword_word(a.kind);
    }
    os << ")";
    // Block statements have ids below 98 and show their braces even when empty, as in
    // onerror(none){}. Commands show none unless they have a body.
    if (!st.body.items.empty() || st.id < 98) {
        os << "{";
        dump_list(os, st.body);
        os << "}";
    }
    // An else branch without statements leaves no trace in the text, so a test can't tell it from
    // a missing one.
    if (!st.else_branch.items.empty()) {
        os << "else{";
        dump_list(os, st.else_branch);
        os << "}";
    }
}

void dump_list(std::ostream& os, const StatementList& list) {
    bool first = true;
    // Goes along the next pointers and not through the items vector, so a statement that isn't
    // linked up would be missing from the expected text.
    for (const ScriptStatement* s = list.first(); s; s = s->next) {
        if (!first) os << " ";
        first = false;
        dump_statement(os, *s);
    }
}

// Also works on a parse that had errors, where it shows which statements were kept.
std::string tree_of(const ScriptParse& parse) {
    std::ostringstream os;
    dump_list(os, parse.program.statements);
    return os.str();
}

}  // namespace

TEST(ScriptParser, BuildsTheStatementTree) {
    // The trees show what the parser changes. Parentheses around arguments vanish, even one left
    // open; "in" is dropped from foreach; retry takes the one command after it as its body; and
    // onerror with a block gets ~ERRORCOMMAND and ~ERRORMESSAGE as arguments the script never
    // wrote.
    struct Case {
        const char* script;
        const char* tree;
    } const cases[] = {
        {"ftpdisconnect; ftpdisconnect(); ftpdisconnect(;", "ftpdisconnect() ftpdisconnect() ftpdisconnect()"},
        {"print \"a\", \"b\";", "print(\"a\" \"b\")"},
        {"ftpgetlist(remote, @files, 3);", "ftpgetlist(remote @files 3)"},
        {"ftpdownload file, $f.name, \"x\";", "ftpdownload(file $f.name \"x\")"},
        {"if ~a eq \"*.txt\" and not ftpresult == success begin print \"y\"; end else begin exitloop; end",
         "if(~a eq \"*.txt\" and not ftpresult == success){print(\"y\")}else{exitloop()}"},
        {"while (@l.count > 0) begin endscript; end", "while(@l.count > 0){endscript()}"},
        {"loop 3 begin loop ~n begin print ~n; end end", "loop(3){loop(~n){print(~n)}}"},
        {"foreach $f in @files begin end", "foreach($f @files){}"},
        {"retry 3, 5 print \"x\";", "retry(3 5){print(\"x\")}"},
        {"retry ~c, ~d ftpconnect \"h\", 21, \"u\", ~pw;", "retry(~c ~d){ftpconnect(\"h\" 21 \"u\" ~pw)}"},
        {"onerror begin print ~ERRORMESSAGE; end onerror none;",
         "onerror(~ERRORCOMMAND ~ERRORMESSAGE){print(~ERRORMESSAGE)} onerror(none){}"},
    };
    for (const auto& c : cases) {
        // A new parse for each case, so errors and symbols of one script can't turn up in the
        // next.
        ScriptParse parse;
        EXPECT_EQ(script_parse_text(c.script, parse), 0) << c.script;
        EXPECT_EQ(tree_of(parse), c.tree) << c.script;
    }
}

TEST(ScriptParser, SymbolsAreSharedPerExactText) {
    ScriptParse parse;
    ASSERT_EQ(script_parse_text("setvar ~a, \"5\"; setvar ~A, 5; print ~a, \"5\";", parse), 0);
    const auto& top = parse.program.statements.items;
    // The symbols are compared as pointers: equal text must give the very same symbol, not just an
    // equal one.
    EXPECT_EQ(top[0]->args[0].symbol, top[2]->args[0].symbol);  // ~a twice: one symbol
    EXPECT_NE(top[0]->args[0].symbol, top[1]->args[0].symbol);  // ~a and ~A differ
    EXPECT_EQ(top[0]->args[1].symbol, top[2]->args[1].symbol);  // "5" twice
    EXPECT_NE(top[0]->args[1].symbol, top[1]->args[1].symbol);  // "5" and 5 differ
    // ~a, "5", ~A and 5. Command words add no symbol.
    EXPECT_EQ(parse.symbols.count, 4);
}

TEST(ScriptParser, ErrorsWithTheirLines) {
    // Codes as the cases show them: 12 is a wrong number of arguments, 10 a missing begin, 9 a
    // block left open at the end, 4 input that stops too early, and 51, 52 and 53 a malformed
    // retry, onerror and while. One mistake can record two errors: without its begin a foreach
    // gives 10, and the end left over gives 5. "onerror none" may stop at the end of the input
    // without a semicolon, while print "x" may not.
    struct Case {
        const char* script;
        Errors errors;
    } const cases[] = {
        {"print;", {{12, 1}}},
        {"waitsecs 5, 6;", {{12, 1}}},
        {"print eq;", {{5, 1}}},
        {"ftpdisconnect \"x\";", {{7, 1}}},
        {"ftpdisconnect", {{7, 1}}},
        {"FtpConnect \"h\";", {{5, 1}}},
        {"print \"a\"\nprint \"b\";", {{5, 2}}},  // the missing ';' is seen on the next line
        {"if ~a eq ~b begin print \"x\"; end else print \"y\";", {{10, 1}}},
        {"loop \"3\" begin end", {{8, 1}}},
        {"retry 3 5 ftpdownload file, \"x\";", {{51, 1}}},
        {"retry 3, 5 if", {{51, 1}, {4, 1}}},
        {"onerror maybe;", {{52, 1}}},
        {"onerror none", {}},
        {"onerror none print \"x\";", {{7, 1}}},
        {"end;\nprint \"ok\";", {{5, 1}}},
        {"foreach @l in $f begin end", {}},  // order of the names is checked when it runs
        {"foreach $f of @l begin end", {{11, 1}}},
        {"foreach $f in @l print \"x\"; end", {{10, 1}, {5, 1}}},
        {"while ftpresult == 0 print begin end", {{53, 1}, {5, 1}}},  // 'print' is parsed as a statement
        {"while ftpresult == 0 %x begin end", {{53, 1}}},
        {"print 12345678901;\nprint \"ok\";", {{3, 1}}},
        {"print \"x\";\nprint eq;\nwaitsecs;\n", {{5, 2}, {12, 3}}},
        {"if ~a eq ~b begin\nprint \"x\";\n", {{9, 2}}},
        {"print \"x\"", {{4, 1}}},
        {"loop", {{4, 1}}},
    };
    for (const auto& c : cases) {
        ScriptParse parse;
        int count = script_parse_text(c.script, parse);
        EXPECT_EQ(errors_of(parse), c.errors) << c.script;
        // The return value must be the number of errors recorded, as callers take 0 for a script
        // that parsed.
        EXPECT_EQ(count, static_cast<int>(c.errors.size())) << c.script;
    }
}

TEST(ScriptParser, ErrorMessagesUseTheFixedTexts) {
    ScriptParse parse;
    script_parse_text("\n\nprint;", parse);
    ASSERT_EQ(parse.errors.size(), 1u);
    EXPECT_EQ(parse.errors[0].message, "Script Engine: Parse Error on line 3 - Incorrect number of parameters");
    EXPECT_STREQ(script_error_text(53),
                 "Syntax error in \"while\" statement - expected: while <condition> begin...end");
    // Codes without a text of their own, here 2 and 54, fall back to the general one.
    EXPECT_STREQ(script_error_text(2), "syntax error encountered.");
    EXPECT_STREQ(script_error_text(54), "syntax error encountered.");
}

TEST(ScriptParser, AnOpenStringStopsTheParseInEveryEnclosingBlock) {
    ScriptParse parse;
    script_parse_text("loop 2 begin\n if ~a eq ~b begin\n  print \"open\n end\nend\nprint ~never;", parse);
    // The command records 4; the inner body's loop records 4, its block 9; the same once more
    // for the outer block; the top level records 4 last.
    EXPECT_EQ(errors_of(parse), (Errors{{4, 6}, {4, 6}, {9, 6}, {4, 6}, {9, 6}, {4, 6}}));
    // The print stays in the tree without arguments and both blocks are kept. ~never was part of
    // the string, so there is no second print.
    EXPECT_EQ(tree_of(parse), "loop(2){if(~a eq ~b){print()}}");
}

TEST(ScriptParser, RecoveryKeepsTheNextStatementAndClosesBlocks) {
    // A missing ';' before 'end' does not swallow the block's end.
    ScriptParse parse;
    script_parse_text("loop 2 begin print \"a\" end\nprint \"b\";", parse);
    EXPECT_EQ(errors_of(parse), (Errors{{5, 1}}));
    EXPECT_EQ(tree_of(parse), "loop(2){print(\"a\")} print(\"b\")");
}

TEST(ScriptParser, HostileInputEndsInErrorsNotCrashes) {
    // Thousands of nested blocks: refused beyond the depth limit, without deep recursion.
    std::string deep;
    // One block to a line, so the line number equals the depth and the refused block is on line
    // SCRIPT_MAX_BLOCK_DEPTH + 1.
    for (int i = 0; i < 50000; ++i) deep += "if ~a eq ~b begin\n";
    for (int i = 0; i < 50000; ++i) deep += "end\n";
    ScriptParse nested;
    script_parse_text(deep, nested);
    // Exactly one error: neither the blocks below the refused one nor the 50,000 end lines may add
    // more.
    EXPECT_EQ(errors_of(nested), (Errors{{5, SCRIPT_MAX_BLOCK_DEPTH + 1}}));

    // A line of megabytes, binary bytes, and a digit run of thousands.
    std::string binary;
    for (int i = 0; i < 300000; ++i) binary.push_back(static_cast<char>((i * 7919) & 0xFF));
    std::string long_line(3 * 1024 * 1024, 'a');
    // Far beyond the ten digits a number may have.
    std::string digits = "print " + std::string(5000, '9') + ";";
    for (const std::string* text : {&binary, &long_line, &digits}) {
        ScriptParse parse;
        // Only asks for some error and a normal return; which codes are recorded is left open.
        EXPECT_GT(script_parse_text(*text, parse), 0);
    }
}

// The accepted argument counts of every command, written out independently of the code.
TEST(ScriptParser, ArgumentCountsOfEveryCommand) {
    // A list such as "2,4" names the exact counts allowed, and "1+" sets a lowest count with no
    // upper limit. Counts are single digits, since the loop below reads them character by
    // character.
    const std::map<std::string, std::string> table = {
        {"enablepasv", "0"},
        {"disablepasv", "0"},
        {"setnlst", "0"},
        {"unsetnlst", "0"},
        {"disablesizecheck", "0"},
        {"ftpdisconnect", "0"},
        {"print", "1+"},
        {"strprint", "1+"},
        {"stringjoin", "1+"},
        {"gettimestamp", "1,4"},
        {"getcompname", "1"},
        {"getenvvar", "2"},
        {"strlower", "1"},
        {"stringlower", "1"},
        {"strupper", "1"},
        {"stringupper", "1"},
        {"strslice", "4"},
        {"stringslice", "4"},
        {"setvar", "2,4"},
        {"setprotectedvar", "2,4"},
        {"increment", "1"},
        {"decrement", "1"},
        {"messagebox", "1,3"},
        {"messageboxwarn", "1,3"},
        {"mailcreate", "4"},
        {"mailaddline", "1,3"},
        {"mailaddfile", "1,3"},
        {"mailattach", "0+"},
        {"mailsend", "4,6"},
        {"mailsendssl", "4,6"},
        {"mailsendtls", "4,6"},
        {"mailget", "1+"},
        {"fileopen", "2"},
        {"fileclose", "0"},
        {"filereadline", "1"},
        {"filewriteline", "1"},
        {"pgparmoron", "0"},
        {"pgparmoroff", "0"},
        {"pgpsign", "1+"},
        {"pgpsignsrc", "1+"},
        {"pgpencrypt", "1+"},
        {"pgpdecrypt", "1+"},
        {"pgpimportpubkey", "1+"},
        {"pgpimportprivkey", "1+"},
        {"pgpexportpubkey", "1+"},
        {"pgpexportprivkey", "1+"},
        {"listcompare", "7"},
        {"listappend", "2,3"},
        {"listsort", "3"},
        {"formatfilename", "3,4,5,6"},
        {"formattimestamp", "2,3"},
        {"setsource", "1+"},
        {"setdestination", "1+"},
        {"syncrun", "1+"},
        {"syncrunv", "1+"},
        {"syncallrun", "1+"},
        {"backuprun", "1+"},
        {"backuprunv", "1+"},
        {"comparerun", "1+"},
        {"getusername", "1"},
        {"reschedscript", "0+"},
        {"ftpcustomcmd", "1,3"},
        {"setexitcode", "1"},
        {"ftpregexmatch", "3,5,7"},
        {"ftpglobmatch", "3,5,7"},
        {"ftpwildcardmatch", "3,5,7"},
        {"regexreplace", "4,6,8"},
        {"ftpmovelocal", "2,4,6"},
        {"ftpcopylocal", "2,4,6"},
        {"ftprename", "3,5,7"},
        {"ftpuncompress", "1,3"},
        {"ftpcompress", "2,4"},
        {"ftpupload", "2,3,4,5,7"},
        {"ftpuploadv", "3,4,5,6,8"},
        {"ftpdownloadv", "3,4,5,6,8"},
        {"waitsecs", "1"},
        {"ftprunprogram", "2,3,4,5,6"},
        {"ftpmodtime", "2+"},
        {"ftpsize", "2+"},
        {"rungpg", "2"},
        {"ftpmakefolder", "2"},
        {"ftpdelete", "3,5"},
        {"ftpgetlist", "2,3"},
        {"ftploadlist", "2,3"},
        {"ftpsavelist", "2,3"},
        {"ftpgetinfo", "3,4"},
        {"ftpsetpath", "2"},
        {"ftpconnect", "4,5"},
        {"ftpconnectssh", "4,5"},
        {"ftpconnectssl", "4,5"},
        {"ftpconnectsslc", "4,5"},
        {"ftpconnectssli", "4,5"},
        {"pkeyload", "1,2"},
        {"certload", "2,3"},
        {"proxyhttp", "2,3,4"},
        {"settransfertype", "1"},
        {"readwinregistry", "4"},
        {"settimeskew", "1,2"},
        {"seterrorlimit", "1"},
        {"setduperules", "4,5"},
        {"ftpdownload", "2,3,4,5,7"},
    };
    // Commands have the ids 100 to 200, which makes 101. A key written twice would be kept once by
    // the map and so lower the count.
    ASSERT_EQ(table.size(), 101u);
    for (const auto& [word, spec] : table) {
        int id = script_keyword_id(word);
        ASSERT_GE(id, 100) << word;
        // Goes one past the largest count listed, 8, so each exact list is also tried with too
        // many arguments.
        for (int n = 0; n <= 9; ++n) {
            bool expected = false;
            if (spec.back() == '+') {
                // With "1+" this accepts n from 1 up; with "0+" it accepts no arguments too.
                expected = n >= spec[0] - '0';
            } else {
                // Commas are passed over and each digit is compared with n: "4,6,8" accepts n = 6
                // and refuses n = 5.
                for (char ch : spec)
                    if (ch != ',' && ch - '0' == n) expected = true;
            }
            std::string stmt = word;
            // For setvar and n = 2 this gives: setvar "v", "v"; The values are plain strings
            // throughout, as parsing checks how many arguments a command has and not whether it
            // can use them.
            for (int i = 0; i < n; ++i) stmt += (i ? ", \"v\"" : " \"v\"");
            stmt += ";";
            ScriptParse parse;
            int errors = script_parse_text(stmt, parse);
            EXPECT_EQ(errors == 0, expected) << stmt;
            // Asks the count table directly as well, so a parser that goes by other counts than
            // the table shows up.
            EXPECT_EQ(script_arg_count_allowed(id, n), expected) << word << " with " << n;
        }
    }
}

// Statements can be placed before a script by appending their tokens to the lexer, without
// touching the script's text.
TEST(ScriptParser, PushbackStatementsAreParsedBeforeTheFile) {
    ScriptReader reader;
    script_reader_set_text(reader, "print ~FMEVENT_FILE;");
    ScriptLexer lexer;
    lexer.reader = &reader;
    // The tokens must look as the lexer would deliver them: the string keeps its quotes, and the
    // comma and the closing semicolon are there.
    const std::pair<int, const char*> tokens[] = {{CMD_SETVAR, "setvar"},
                                                  {TOK_STRVAR, "~FMEVENT_FILE"},
                                                  {TOK_COMMA, ","},
                                                  {TOK_STRING, "\"a b.txt\""},
                                                  {TOK_SEMICOLON, ";"}};
    for (const auto& [kind, text] : tokens) {
        ScriptToken& t = lex_token_append(lexer);
        t.kind = kind;
        t.text = text;
    }
    ScriptParse parse;
    ASSERT_EQ(script_parse(lexer, parse), 0);
    EXPECT_EQ(tree_of(parse), "setvar(~FMEVENT_FILE \"a b.txt\") print(~FMEVENT_FILE)");
    EXPECT_EQ(parse.program.statements.items[0]->line, 0);
    EXPECT_EQ(parse.program.statements.items[1]->line, 1);
}
