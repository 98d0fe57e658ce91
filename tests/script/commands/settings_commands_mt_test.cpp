// The connection and transfer settings: what each sets in the engine context and its client, the
// keyword errors, and credentials that never reach the log.
#include "engine/client/transfer_client.h"
#include "tests/script/commands/script_cases.h"

namespace scripttest {
namespace {

// Runs scripts made of setting commands and checks where their values land: in the engine context
// and, for some, also in the session of the client that the context holds. The checks read this
// state after the script has ended, so they see what the whole sequence of commands left behind,
// not each step. The other rows cover quoted words given where bare keywords are required, which
// fail before the echo, and secrets that must be stored but appear in the log only as "(not
// displayed)".
const ScriptCase SETTINGS_CASES[] = {
    {.name = "SwitchesRulesAndClientNumbers",
     .script = "disablepasv; setnlst; settransfertype ascii;\n"
               "setduperules bysize, skip, overwrite, rename, \".old\";\n"
               "settimeskew 5; seterrorlimit 2; settimeskew 0; seterrorlimit 0;\n",
     .lines =
         {"Script Engine: Line 2: Executing setduperules. Parameter(s):  bysize  skip  overwrite  rename  \".old\"",
          "Script Engine: Script execution complete"},
     .check =
         [](EngineRun& run, const std::string&) {
             const engine::EngineContext& ctx = run.ctx;
             EXPECT_FALSE(ctx.passive);
             EXPECT_TRUE(ctx.name_list);
             EXPECT_EQ(ctx.transfer_mode, engine::TransferMode::Ascii);
             // After the compare method, setduperules takes the actions for if_smaller, if_same
             // and if_larger in that order, here skip, overwrite and rename. The method is read
             // from the download rules and the actions from the upload rules, so the one command
             // has to fill both sets.
             EXPECT_EQ(ctx.download_rules.method, engine::DUPE_COMPARE_SIZE);
             EXPECT_EQ(ctx.upload_rules.if_smaller, engine::DUPE_SKIP);
             EXPECT_EQ(ctx.upload_rules.if_same, engine::DUPE_OVERWRITE);
             EXPECT_EQ(ctx.upload_rules.if_larger, engine::DUPE_RENAME);
             EXPECT_EQ(ctx.rename_extension, ".old");
             // The session has its own fields for these settings, so a command that changed only
             // the context would leave the client working with old values.
             const engine::ClientSession& s = ctx.client->session;
             EXPECT_FALSE(s.passive);
             EXPECT_EQ(s.transfer_mode, engine::TransferMode::Ascii);
             EXPECT_EQ(s.rename_suffix, ".old");
             EXPECT_EQ(s.time_skew, 5);  // 0 keeps the value
             // The error limit follows the same rule: 2 and then 0 leaves 2, so a script cannot
             // clear either setting by passing 0.
             EXPECT_EQ(s.error_limit, 2);
         }},
    {.name = "SizeCheckOffThenOnAgain",
     .script = "disablesizecheck;\nprint \"off\";\nsetduperules bysize, overwrite, skip, resume;\n",
     .lines = {"Script Engine: Line 1: Executing disablesizecheck", "off"},
     .check =
         [](EngineRun& run, const std::string&) {
             // The script ran disablesizecheck first; a later setduperules with bysize must select
             // the size comparison again.
             EXPECT_EQ(run.ctx.download_rules.method, engine::DUPE_COMPARE_SIZE);
             EXPECT_EQ(run.ctx.download_rules.if_larger, engine::DUPE_RESUME);
         }},
    {.name = "KeywordErrorsComeBeforeTheEcho",
     .script = "settransfertype \"ascii\";\nsetduperules bysize, skip, overwrite, \"keep\";\n",
     .lines = {"Script Engine: Runtime Error on line 1 - Parameter must be one of the following keywords - \"ascii\", "
               "or \"binary\" or \"auto\"",
               "Script Engine: Runtime Error on line 2 - Parameter must be one of the following keywords - \"resume\", "
               "or \"rename\" or \"overwrite\" or \"skip\""},
     .absent = {"Script Engine: Line"},
     .errors = 2},
    {.name = "CredentialsAreNeverLogged",
     .script = "proxyhttp \"127.0.0.1\", 8080, \"proxyuser\", \"proxy-secret\";\n"
               "pkeyload \"key.pem\", \"key-secret\";\n"
               "certload \"cert.pem\", \"key.pem\", \"cert-secret\";\n",
     .lines = {"Script Engine: Line 1: Executing proxyhttp. Parameter(s):  \"127.0.0.1\"  8080  \"proxyuser\"  (not "
               "displayed)",
               "Script Engine: Line 2: Executing pkeyload. Parameter(s):  \"key.pem\"  (not displayed)",
               "Script Engine: Line 3: Executing certload. Parameter(s):  \"cert.pem\"  \"key.pem\"  (not displayed)"},
     .check =
         [](EngineRun& run, const std::string&) {
             // One search covers the three passwords, because each contains "secret" and no other
             // parameter in the script does.
             EXPECT_EQ(run.all().find("secret"), std::string::npos) << run.all();
             EXPECT_EQ(run.ctx.proxy_port, 8080u);
             // Only the echo is masked. The context must hold the real text, since a masked
             // password would be useless to the proxy or for opening a key.
             EXPECT_EQ(run.ctx.proxy_password, "proxy-secret");
             EXPECT_EQ(run.ctx.ssh_key_passphrase, "key-secret");
             // The passphrase from certload has a field apart from the one pkeyload fills, even
             // though both commands name key.pem.
             EXPECT_EQ(run.ctx.client_key_passphrase, "cert-secret");
         }},
};

INSTANTIATE_TEST_SUITE_P(Settings, ScriptFamily, testing::ValuesIn(SETTINGS_CASES), case_name);

}  // namespace
}  // namespace scripttest
