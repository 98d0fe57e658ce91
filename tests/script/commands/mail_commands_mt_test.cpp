// Mail commands. Not in this version yet: each evaluates and echoes its arguments, then fails with a
// clear message; mailget contacts no server and fails; mailattach is never carried out.
#include "tests/script/commands/script_cases.h"

namespace scripttest {
namespace {

const ScriptCase CASES[] = {
    {.name = "SendingIsNotAvailable",
     .script = "mailcreate \"Sender\", \"from@example.org\", \"Subject\", \"Body\";\n"
               "mailsend \"smtp.example.org\", 25, \"Rcpt\", \"to@example.org\", \"user\", \"mail-secret\";\n",
     .lines = {"Script Engine: Line 1: Executing mailcreate. Parameter(s):  \"Sender\"  \"from@example.org\"  "
               "\"Subject\"  \"Body\"",
               "Script Engine: Runtime Error on line 1 - Command mailcreate is not available in this version",
               "Script Engine: Line 2: Executing mailsend. Parameter(s):  \"smtp.example.org\"  25  \"Rcpt\"  "
               "\"to@example.org\"  \"user\"  (not displayed)",
               "Script Engine: Runtime Error on line 2 - Command mailsend is not available in this version"},
     .errors = 2,
     .check = [](EngineRun& run, const std::string&) { EXPECT_EQ(run.result(script::KW_MAILRESULT), 1); }},
    {.name = "MailgetWithoutItsVariablesIsRefused",
     .script = "mailget \"host\", 110;\n",
     .lines = {"Script Engine: Runtime Error on line 1 - The parameter must be a valid string variable"},
     .absent = {"Script Engine: Line 1:"},
     .errors = 1},
    {.name = "MailgetContactsNoServer",
     .script = "mailget \"host\", 110, \"user\", \"pop-secret\", ~a, ~b, ~c;\n",
     .lines = {"Script Engine: Line 1: Executing mailget. Parameter(s):  \"host\"  110  \"user\"  (not displayed)  ~a  "
               "~b  ~c"},
     .errors = 1},
    {.name = "MailattachIsNeverCarriedOut",
     .script = "mailattach \"file.txt\";\n",
     .lines = {"Script Engine: Script did not complete correctly."},
     .absent = {"Script Engine: Line 1:"},
     .errors = 1},
};

INSTANTIATE_TEST_SUITE_P(Mail, ScriptFamily, testing::ValuesIn(CASES), case_name);

}  // namespace
}  // namespace scripttest
