// Mail commands without a mail server: failures run the error handler and keep the password out of the
// log; mailget contacts no server and fails; mailattach is never carried out. The sends to a real
// server are in mail_commands_peer_mt_test.cpp.
#include "tests/script/commands/script_cases.h"

namespace scripttest {
namespace {

const ScriptCase MAIL_CASES[] = {
    {.name = "AMissingAttachmentAndARefusedSendRunTheHandler",
     .script = "onerror begin\n  print \"handled: \", ~ERRORMESSAGE;\nend\n"
               "mailcreate \"Sender\", \"from@example.org\", \"Subject\", \"Body\";\n"
               "mailaddfile \"missing.txt\";\n"
               "mailsend \"127.0.0.1\", 1, \"Rcpt\", \"to@example.org\", \"user\", \"mail-secret\";\n",
     .lines = {"Successfully created new email message.", "Could not attach file to email message.",
               "handled: Command mailaddfile failed with error code 1",
               "Script Engine: Line 6: Executing mailsend. Parameter(s):  \"127.0.0.1\"  1  \"Rcpt\"  "
               "\"to@example.org\"  \"user\"  (not displayed)",
               "handled: Command mailsend failed with error code 1"},
     .errors = 2,
     .check =
         [](EngineRun& run, const std::string&) {
             EXPECT_EQ(run.result(script::KW_MAILRESULT), 1);
             EXPECT_EQ(run.all().find("mail-secret"), std::string::npos) << run.all();
         }},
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

INSTANTIATE_TEST_SUITE_P(Mail, ScriptFamily, testing::ValuesIn(MAIL_CASES), case_name);

}  // namespace
}  // namespace scripttest
