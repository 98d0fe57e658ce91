// The option pass of tarvoftp: pending values, positional host and port, first-letter options, -set values.
#include "consolesource/console_options.h"

#include <gtest/gtest.h>

#include <functional>

using namespace console;

namespace {

// Every call starts from a fresh ConsoleOptions, so a field that no argument touches shows its
// default, and many checks below rest on that. Whatever con_parse_options returns is not looked
// at: bad input is read back from o.invalid and con_usage_error.
ConsoleOptions parse(std::vector<std::string> args) {
    ConsoleOptions o;
    con_parse_options(args, o);
    return o;
}

// One argument list, without the program name, and the check that runs on its parsed result. An
// ASSERT that fails inside a check leaves that lambda alone, so the rows after it still run.
struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(const ConsoleOptions&)> check;
};

}  // namespace

TEST(ConsoleOptions, PendingValuesPositionalsAndFirstLetters) {
    // Each row is parsed into its own ConsoleOptions, so the rows share no state and can be added
    // or moved freely.
    const std::vector<Case> cases = {
        {"a value-less option keeps the pending value",
         {"-set", "-nopasv", "NAME=1"},
         [](const ConsoleOptions& o) {
             // -set waits for a value, -nopasv takes none and leaves it waiting, so NAME=1 goes to
             // -set and does not become the host. The size is asserted first because the next
             // lines index element 0.
             ASSERT_EQ(o.environment.size(), 1u);
             EXPECT_EQ(o.environment[0].first, "NAME");
             EXPECT_EQ(o.environment[0].second, "1");
             EXPECT_FALSE(o.passive);
             EXPECT_FALSE(o.host_seen);
         }},
        {"-append takes the next argument as the roll-over size",
         {"-append", "myhost"},
         [](const ConsoleOptions& o) {
             // The word after -append is used up as the size even when it is no number: "myhost"
             // gives 0 and no longer counts as the host.
             EXPECT_TRUE(o.log_append);
             EXPECT_EQ(o.log_rollover, 0);
             EXPECT_EQ(o.host, "");
         }},
        {"a later value option replaces a pending size",
         {"-append", "-script", "x.fscr"},
         [](const ConsoleOptions& o) {
             // -script takes the place of the size that was still awaited, so x.fscr becomes the
             // script name and the roll-over size stays 0.
             EXPECT_EQ(o.log_rollover, 0);
             EXPECT_EQ(o.script_path, "x.fscr");
             EXPECT_EQ(o.mode, RUN_MODE_SCRIPT);
         }},
        {"log, append and size",
         {"-log", "\"run log.txt\"", "-append", "4096"},
         [](const ConsoleOptions& o) {
             // The quotes are characters of the argument itself here, not shell quoting, and the
             // parser strips them.
             EXPECT_EQ(o.log_file, "run log.txt");
             EXPECT_TRUE(o.log_timestamps);
             EXPECT_EQ(o.log_rollover, 4096);
         }},
        {"-logfile has no time stamps, -rollover sets the size",
         {"-logfile", "l.txt", "-rollover", "777"},
         [](const ConsoleOptions& o) {
             // Both options name the log file and differ in the time stamps. A size given by
             // -rollover does not switch appending on, unlike -append, which does both.
             EXPECT_EQ(o.log_file, "l.txt");
             EXPECT_FALSE(o.log_timestamps);
             EXPECT_FALSE(o.log_append);
             EXPECT_EQ(o.log_rollover, 777);
         }},
        {"option words ignore case",
         {"-Sftp"},
         [](const ConsoleOptions& o) {
             // No port is given, so the 22 comes from the protocol option itself.
             EXPECT_EQ(o.protocol_id, 101);
             EXPECT_EQ(o.port, 22);
         }},
        {"an argument beginning with '/' is a path, not an option",
         {"-script", "/srv/jobs/a.fscr"},
         [](const ConsoleOptions& o) {
             EXPECT_EQ(o.script_path, "/srv/jobs/a.fscr");
             EXPECT_EQ(o.mode, RUN_MODE_SCRIPT);
             EXPECT_TRUE(o.invalid.empty());
         }},
        {"'/sftp' is a host, not an option",
         {"/sftp"},
         [](const ConsoleOptions& o) {
             // 100 is the protocol that holds when no option picks one; a slash read as an option
             // sign would have given 101, as -Sftp does above.
             EXPECT_EQ(o.protocol_id, 100);
             EXPECT_EQ(o.host, "/sftp");
         }},
        {"-sf names the command file f",
         {"-sf"},
         [](const ConsoleOptions& o) {
             // What follows the letter s is the name. "f" does not end in .fscr, so the run mode
             // is the command file and not the script.
             EXPECT_EQ(o.script_path, "f");
             EXPECT_EQ(o.mode, RUN_MODE_COMMAND_FILE);
         }},
        {"-s: with .fscr runs a script",
         {"-s:jobs.FSCR"},
         [](const ConsoleOptions& o) {
             // The ending is compared without regard to case, while the name itself is kept as it
             // was typed.
             EXPECT_EQ(o.script_path, "jobs.FSCR");
             EXPECT_EQ(o.mode, RUN_MODE_SCRIPT);
         }},
        {"-s: with another name runs a command file",
         {"-s:/tmp/jobs.txt"},
         [](const ConsoleOptions& o) {
             EXPECT_EQ(o.script_path, "/tmp/jobs.txt");
             EXPECT_EQ(o.mode, RUN_MODE_COMMAND_FILE);
         }},
        {"-verbose and -v both turn verbose off; -i turns prompts off",
         {"-verbose", "-i"},
         [](const ConsoleOptions& o) {
             EXPECT_FALSE(o.verbose);
             EXPECT_TRUE(o.no_prompt);
         }},
        {"d, n, g, a and w are accepted without effect",
         {"-debug", "-n", "-g", "-a", "-w"},
         [](const ConsoleOptions& o) { EXPECT_TRUE(o.invalid.empty()); }},
        {"an unknown option is reported whole and the pass goes on",
         {"-xyz", "-nocolor", "host"},
         [](const ConsoleOptions& o) {
             // The bad word is only collected: -nocolor and the host behind it still take effect.
             ASSERT_EQ(o.invalid.size(), 1u);
             EXPECT_EQ(o.invalid[0], "-xyz");
             EXPECT_FALSE(o.colour);
             EXPECT_EQ(o.host, "host");
         }},
        {"-keyring names the keyring of the key tools",
         {"-keyring", "x"},
         [](const ConsoleOptions& o) {
             // The x is consumed as the value of -keyring; were it left over, it would be taken
             // for the host.
             EXPECT_EQ(o.pgp_keyring, "x");
             EXPECT_FALSE(o.host_seen);
         }},
        {"host:port",
         {"host:2121"},
         [](const ConsoleOptions& o) {
             EXPECT_EQ(o.host, "host");
             EXPECT_EQ(o.port, 2121);
         }},
        {"every later positional sets the port",
         {"host", "2121", "990"},
         [](const ConsoleOptions& o) {
             // Only the first positional is a host. 2121 sets the port and 990 then overwrites it.
             EXPECT_EQ(o.host, "host");
             EXPECT_EQ(o.port, 990);
         }},
        {"an IPv6 address in brackets keeps its colons",
         {"[::1]:2121"},
         [](const ConsoleOptions& o) {
             // The brackets are dropped from the host, and the port is split off at the colon
             // behind the closing bracket, not at one inside the address.
             EXPECT_EQ(o.host, "::1");
             EXPECT_EQ(o.port, 2121);
         }},
        {"protocol options set their ports",
         {"-ftpsi"},
         [](const ConsoleOptions& o) {
             EXPECT_EQ(o.protocol_id, 104);
             EXPECT_EQ(o.port, 990);
         }},
        {"the mode set last wins",
         {"-script", "a.fscr", "-pgplistkeys"},
         [](const ConsoleOptions& o) {
             // -script had already set the script mode; the later -pgplistkeys replaces it.
             EXPECT_EQ(o.mode, RUN_MODE_UTILITY);
             EXPECT_EQ(o.utility, UTIL_PGP_LIST_KEYS);
         }},
        {"key sizes are raised to the next standard size",
         {"-pgpkeygen", "3000"},
         [](const ConsoleOptions& o) { EXPECT_EQ(o.pgp_key_size, 3072); }},
        {"a size between the standard sizes takes the next one",
         {"-pgpkeygen", "3100"},
         [](const ConsoleOptions& o) { EXPECT_EQ(o.pgp_key_size, 4096); }},
        {"a key-size value that is no number keeps the default",
         {"-pgpkeygen", "big"},
         [](const ConsoleOptions& o) { EXPECT_EQ(o.pgp_key_size, 3072); }},
        {"a key size above 8192 is kept",
         {"-pgpkeygen", "9000"},
         [](const ConsoleOptions& o) { EXPECT_EQ(o.pgp_key_size, 9000); }},
        {"a key-size value replaced by another option keeps the default 3072",
         {"-pgpkeygen", "-username", "u"},
         [](const ConsoleOptions& o) {
             // -username takes over while the size is still awaited, so "u" becomes the user and
             // is never tried as a key size.
             EXPECT_EQ(o.pgp_key_size, 3072);
             EXPECT_EQ(o.pgp_user, "u");
         }},
        {"key type words", {"-keytype", "DSAELG"}, [](const ConsoleOptions& o) { EXPECT_EQ(o.pgp_key_type, 2); }},
        {"an unknown key type changes nothing",
         {"-keytype", "ecc"},
         [](const ConsoleOptions& o) { EXPECT_EQ(o.pgp_key_type, 1); }},
        {"a value option at the end leaves its value empty, and the missing name is a usage error",
         {"-script"},
         [](const ConsoleOptions& o) {
             // The mode is set as soon as the option is read, before its value arrives. Script
             // mode with an empty path is therefore a possible result, and con_usage_error is what
             // catches it.
             EXPECT_EQ(o.mode, RUN_MODE_SCRIPT);
             EXPECT_EQ(o.script_path, "");
             EXPECT_EQ(con_usage_error(o), "Error: The file name after -script is missing");
         }},
        {"-script followed by another option has no name either",
         {"-SCRIPT", "-log", "x.log"},
         [](const ConsoleOptions& o) {
             EXPECT_EQ(o.log_file, "x.log");
             // The message repeats the option as typed, capitals included, although the word is
             // matched without regard to case.
             EXPECT_EQ(con_usage_error(o), "Error: The file name after -SCRIPT is missing");
         }},
        {"-s and -s: without a name",
         {"-s:"},
         [](const ConsoleOptions& o) {
             EXPECT_EQ(o.mode, RUN_MODE_COMMAND_FILE);
             EXPECT_EQ(con_usage_error(o), "Error: The file name after -s: is missing");
             // A row holds a single argument list, so the second spelling is parsed here. The
             // colon shows up in the message only when it was typed.
             EXPECT_EQ(con_usage_error(parse({"-s"})), "Error: The file name after -s is missing");
         }},
        {"an invalid option alone asks for nothing",
         {"--version"},
         [](const ConsoleOptions& o) {
             // The bad word changes no mode, so the result looks like a plain interactive start;
             // only the usage error keeps the two apart.
             EXPECT_EQ(o.invalid, std::vector<std::string>{"--version"});
             EXPECT_EQ(o.mode, RUN_MODE_INTERACTIVE);
             EXPECT_EQ(con_usage_error(o), "Nothing was run: tarvoftp -help lists the options");
             // Valid options beside the bad one do not hide it. Only a non-empty message is asked
             // for here, not its wording.
             EXPECT_NE(con_usage_error(parse({"-xyz", "-sftp", "-v"})), "");
         }},
        {"an invalid option beside a mode or a host is a usage error all the same",
         {"-xyz", "-script", "a.fscr"},
         [](const ConsoleOptions& o) {
             // The pass still fills in the script, so a caller must ask con_usage_error before
             // acting on the mode.
             EXPECT_EQ(o.script_path, "a.fscr");
             EXPECT_EQ(con_usage_error(o), "Nothing was run: tarvoftp -help lists the options");
             // The bad option counts whether it stands before or after the valid one.
             EXPECT_NE(con_usage_error(parse({"-xyz", "host"})), "");
             EXPECT_NE(con_usage_error(parse({"-pgplistkeys", "-xyz"})), "");
             // An empty string means that there is no usage error, both for a complete command
             // line and for one with no arguments at all.
             EXPECT_EQ(con_usage_error(parse({"-script", "a.fscr", "host"})), "");
             EXPECT_EQ(con_usage_error(parse({})), "");
         }},
    };
    for (const Case& c : cases) {
        // The trace puts the row's description into each failure, which would otherwise show only
        // the line of the shared lambda or loop.
        SCOPED_TRACE(c.what);
        c.check(parse(c.args));
    }
}

// Five -set values go in and four entries come out: "=nameless" has no name and is dropped, while
// EMPTY, which has no equals sign, is kept with an empty value.
TEST(ConsoleOptions, SetValuesAndFmeventVariables) {
    ConsoleOptions o = parse({"-set", "FMEVENT_FILE=\"a b.txt\"", "-set", "fmevent_type=add", "-set",
                              "\"QUOTED\"=\"x=y\"", "-set", "EMPTY", "-set", "=nameless"});
    ASSERT_EQ(o.environment.size(), 4u);
    EXPECT_EQ(o.environment[0], (std::pair<std::string, std::string>{"FMEVENT_FILE", "a b.txt"}));
    // the environment keeps the name as written; the FMEVENT value is taken whatever its case
    EXPECT_EQ(o.environment[1], (std::pair<std::string, std::string>{"fmevent_type", "add"}));
    // Name and value are split at the first equals sign and lose their quotes separately, so the
    // second sign in "x=y" stays part of the value.
    EXPECT_EQ(o.environment[2], (std::pair<std::string, std::string>{"QUOTED", "x=y"}));
    EXPECT_EQ(o.environment[3], (std::pair<std::string, std::string>{"EMPTY", ""}));
    EXPECT_TRUE(o.fmevent_given);
    EXPECT_EQ(o.fmevent_type, "add");
    EXPECT_EQ(o.fmevent_file, "a b.txt");
    // An FMEVENT value that was not given stays empty even though fmevent_given is set, so the
    // flag does not promise that all three are there.
    EXPECT_EQ(o.fmevent_absfile, "");

    // An ordinary variable does not raise the flag; only the FMEVENT names do.
    EXPECT_FALSE(parse({"-set", "OTHER=1"}).fmevent_given);
}
