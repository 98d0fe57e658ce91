/*
 * Turns the argument list into a ConsoleOptions record that con_main then acts on.
 * con_parse_options walks the arguments once, from left to right, and carries a single piece of
 * state, the kind of value still awaited. Words with a leading dash go to take_option, which sets
 * fields or names the value to wait for; other words go to take_value if one is awaited, else to
 * take_positional as host or port. Later words overwrite earlier ones, so order matters. Nothing
 * is printed here: unknown words are collected, and con_usage_error afterwards decides whether the
 * run may start.
 */
#include "consolesource/console_options.h"

#include <strings.h>

#include <limits>

#include "base/text_util.h"

namespace console {

namespace {

// What the next argument that is not an option becomes.
enum class Pending {
    None,
    Script,
    LogFile,
    // Both -append and -rollover wait for this one, so a size after either ends up in the same
    // field.
    Rollover,
    Set,
    ProtectString,
    ZipTarget,
    KeySize,
    User,
    PgpFile,
    Passphrase,
    KeyType,
    KeyOut,
    Keyring,
    Out,
    SignUser,
    SignPassphrase,
    SignKeyring,
};

// Option words and names are compared without regard to case, so -SFTP and -sftp are the same.
bool same_word(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

bool word_in(const std::string& word, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (same_word(word, w)) return true;
    return false;
}

// Leading decimal digits; 0 when there are none; saturates instead of wrapping.
std::int64_t read_decimal(const std::string& text) {
    // Trailing text is ignored: "10MB" gives 10 and "abc" gives 0.
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        int digit = c - '0';
        // The test comes before the multiplication, as signed overflow is undefined. With value at
        // 922337203685477580, a digit 7 still fits and gives exactly the maximum, while a digit 8
        // lowers the limit to 922337203685477579 and the maximum is returned instead.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            return std::numeric_limits<std::int64_t>::max();
        value = value * 10 + digit;
    }
    return value;
}

int read_port(const std::string& text) {
    std::int64_t v = read_decimal(text);
    // A plain cast could turn an absurd number into a believable port: 4294967317 is 2^32 + 21 and
    // would become 21. Clamping keeps it visibly out of range. Text without digits gives port 0.
    return v > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(v);
}

bool ends_with_fscr(const std::string& name) {
    // Only what follows the last dot counts: "job.FSCR" matches, "job.fscr.bak" and a bare "fscr"
    // do not.
    size_t dot = name.rfind('.');
    return dot != std::string::npos && same_word(name.substr(dot + 1), "fscr");
}

void take_set(ConsoleOptions& o, const std::string& value) {
    // The split is at the first '=', so "A=b=c" sets A to "b=c".
    size_t eq = value.find('=');
    std::string name = value.substr(0, eq);
    // The check for npos is needed: npos + 1 wraps to 0, and "NAME" without '=' would otherwise
    // get its own name as the value. This way it gets an empty one.
    std::string text = eq == std::string::npos ? std::string() : value.substr(eq + 1);
    // take_value has already stripped quotes around the whole word; these two calls handle quotes
    // around one half, as in NAME="a b".
    engine::text_strip_quotes(name);
    engine::text_strip_quotes(text);
    if (name.empty()) return;
    // Entries keep their order and duplicates stay in. con_main applies them one by one with
    // overwriting, so the last value of a name wins.
    o.environment.emplace_back(name, text);
    if (same_word(name, "FMEVENT_TYPE")) {
        o.fmevent_type = text;
        // The flag is separate from the texts because an event value may be given and still be
        // empty.
        o.fmevent_given = true;
    } else if (same_word(name, "FMEVENT_FILE")) {
        o.fmevent_file = text;
        o.fmevent_given = true;
    } else if (same_word(name, "FMEVENT_ABSFILE")) {
        // con_main hands this path to checked_file_take before it sets any of the environment
        // entries.
        o.fmevent_absfile = text;
        o.fmevent_given = true;
    }
}

void take_value(ConsoleOptions& o, Pending pending, const std::string& raw) {
    if (pending == Pending::Rollover) {
        o.log_rollover = read_decimal(raw);
        return;
    }
    if (pending == Pending::KeySize) {
        // A value that is no size (0, a word) keeps the default rather than giving the smallest key.
        if (std::int64_t bits = read_decimal(raw); bits > 0) o.pgp_key_size = con_round_key_size(bits);
        return;
    }
    std::string value = raw;
    engine::text_strip_quotes(value);
    switch (pending) {
        case Pending::Script:
            o.script_path = value;
            // Set again here because an option between -script and its file name may have changed
            // the mode while the wait went on: in "-script -pgplistkeys job.fscr" the script wins.
            o.mode = RUN_MODE_SCRIPT;
            break;
        case Pending::LogFile: o.log_file = value; break;
        case Pending::Set: take_set(o, value); break;
        case Pending::ProtectString: o.protect_text = value; break;
        case Pending::ZipTarget: o.zip_target = value; break;
        case Pending::User: o.pgp_user = value; break;
        case Pending::PgpFile: o.pgp_file = value; break;
        case Pending::Passphrase: o.pgp_passphrase = value; break;
        case Pending::KeyType:
            // An unknown key type changes nothing, so the value set before stays in force.
            if (same_word(value, "rsa"))
                o.pgp_key_type = 1;
            else if (same_word(value, "dsaelg"))
                o.pgp_key_type = 2;
            break;
        case Pending::KeyOut: o.pgp_key_out = value; break;
        case Pending::Keyring: o.pgp_keyring = value; break;
        case Pending::Out: o.pgp_out = value; break;
        case Pending::SignUser: o.pgp_sign_user = value; break;
        case Pending::SignPassphrase: o.pgp_sign_passphrase = value; break;
        case Pending::SignKeyring: o.pgp_sign_keyring = value; break;
        // Rollover and KeySize have returned above, and None never gets here, as con_parse_options
        // checks for it.
        default: break;
    }
}

void take_positional(ConsoleOptions& o, const std::string& arg) {
    // A flag is used instead of testing the host for emptiness, since ":2121" is a first word that
    // leaves the host empty; the next word is a port even then.
    if (o.host_seen) {
        o.port = read_port(arg);
        return;
    }
    o.host_seen = true;
    // "[::1]:2121" or "[::1]": an IPv6 address in brackets, so that its colons are not read as a port.
    if (!arg.empty() && arg[0] == '[') {
        size_t close = arg.find(']');
        if (close != std::string::npos) {
            // For "[::1]:2121" the bracket closes at index 4: the host is the three characters
            // from index 1, "::1", and the port text starts at index 6. Without a port, the one
            // already set by default or by a protocol option stays.
            o.host = arg.substr(1, close - 1);
            if (close + 1 < arg.size() && arg[close + 1] == ':') o.port = read_port(arg.substr(close + 2));
            return;
        }
    }
    size_t colon = arg.rfind(':');
    if (colon == std::string::npos) {
        o.host = arg;
        return;
    }
    o.host = arg.substr(0, colon);
    o.port = read_port(arg.substr(colon + 1));
}

void set_utility(ConsoleOptions& o, int utility) {
    o.mode = RUN_MODE_UTILITY;
    o.utility = utility;
}

// An option word; returns the value it now waits for (Pending::None for options without a value, and
// `pending` unchanged when the option takes none, so that a waiting value survives it).
Pending take_option(ConsoleOptions& o, const std::string& arg, Pending pending) {
    const std::string word = arg.substr(1);
    // Each protocol also sets its usual port, replacing what was there. "-sftp host:2222" ends
    // with port 2222, but "host:2222 -sftp" with 22.
    auto protocol = [&](engine::Protocol id, int port) {
        o.protocol_id = id;
        o.port = port;
        return pending;
    };
    // Whole words have to be tried before the first-letter rule at the end. Otherwise -ssh would
    // run a command file named "sh", and -nopasv would do nothing.
    if (word_in(word, {"ssh", "sftp"})) return protocol(engine::PROTO_SFTP, 22);
    if (word_in(word, {"ssl", "ftps", "ftpse"})) return protocol(engine::PROTO_FTPS_EXPLICIT, 21);
    if (word_in(word, {"ssli", "ftpsi"})) return protocol(engine::PROTO_FTPS_IMPLICIT, 990);
    if (word_in(word, {"sslc", "ftpsc"})) return protocol(engine::PROTO_FTPS_EXPLICIT_CLEAR_DATA, 21);
    struct FlagOption {
        const char* word;
        bool ConsoleOptions::*flag;
        bool value;
    };
    // Each row names the field and the value it receives, as some words switch a default off and
    // others switch something on. con_entry looks for "crashreport" on its own before parsing
    // starts, so a new spelling has to be added there too.
    static const FlagOption flag_options[] = {
        {"nopasv", &ConsoleOptions::passive, false}, {"nonlst", &ConsoleOptions::name_list, false},
        {"nocolor", &ConsoleOptions::colour, false}, {"crashreport", &ConsoleOptions::crash_report, true},
        {"armor", &ConsoleOptions::armor, true},     {"extract", &ConsoleOptions::extract, true},
        {"compat", &ConsoleOptions::compat, true},   {"compat2", &ConsoleOptions::compat2, true},
    };
    for (const FlagOption& f : flag_options)
        if (same_word(word, f.word)) {
            o.*f.flag = f.value;
            return pending;
        }
    // The entry "-help" is what remains of "--help" once the first dash is cut off.
    if (word_in(word, {"h", "help", "-help", "?"})) {
        o.help = true;
        return pending;
    }
    if (same_word(word, "script")) {
        o.mode = RUN_MODE_SCRIPT;
        // Clearing the path keeps a file from an earlier -s or -script from hiding that this one
        // has no name. In "-script -log x" the wait moves on to the log file, the path stays empty
        // and con_usage_error reports it.
        o.script_path.clear();
        o.script_option = arg;
        return Pending::Script;
    }
    if (same_word(word, "logfile")) {
        o.log_timestamps = false;
        return Pending::LogFile;
    }
    if (word_in(word, {"tslogfile", "log"})) {
        o.log_timestamps = true;
        return Pending::LogFile;
    }
    if (same_word(word, "append")) {
        o.log_append = true;
        // The size is optional: an option with a value of its own replaces this wait, while a flag
        // such as -i leaves it open for the next plain word.
        return Pending::Rollover;
    }
    if (same_word(word, "rollover")) return Pending::Rollover;
    if (same_word(word, "set")) return Pending::Set;

    if (same_word(word, "protectstring")) {
        set_utility(o, UTIL_PROTECT_STRING);
        return Pending::ProtectString;
    }
    if (same_word(word, "zip")) {
        set_utility(o, UTIL_ZIP);
        return Pending::ZipTarget;
    }
    if (same_word(word, "unzip")) {
        set_utility(o, UTIL_UNZIP);
        return Pending::ZipTarget;
    }
    if (same_word(word, "pgpkeygen")) {
        set_utility(o, UTIL_PGP_KEYGEN);
        return Pending::KeySize;
    }
    if (same_word(word, "pgplistkeys")) {
        set_utility(o, UTIL_PGP_LIST_KEYS);
        // Listing needs no value, so a wait opened by an earlier option goes on.
        return pending;
    }
    struct KeyOption {
        std::initializer_list<const char*> words;
        int utility;
        int is_private;
        Pending value;
    };
    // Exports wait for a user and imports for a file, which is why the awaited value is part of
    // the row.
    static const KeyOption key_options[] = {
        {{"pgpexportpubkey", "pgpexportpublickey"}, UTIL_PGP_EXPORT_PUBLIC, 0, Pending::User},
        {{"pgpexportprivkey", "pgpexportprivatekey"}, UTIL_PGP_EXPORT_PRIVATE, 1, Pending::User},
        {{"pgpimportpubkey", "pgpimportpublickey"}, UTIL_PGP_IMPORT_PUBLIC, 0, Pending::PgpFile},
        {{"pgpimportprivkey", "pgpimportprivatekey"}, UTIL_PGP_IMPORT_PRIVATE, 1, Pending::PgpFile},
    };
    for (const KeyOption& k : key_options)
        if (word_in(word, k.words)) {
            set_utility(o, k.utility);
            o.pgp_private = k.is_private;
            return k.value;
        }
    struct FileOption {
        const char* word;
        int utility;
    };
    static const FileOption file_options[] = {{"pgpencrypt", UTIL_PGP_ENCRYPT},
                                              {"pgpdecrypt", UTIL_PGP_DECRYPT},
                                              {"pgpsignverify", UTIL_PGP_VERIFY},
                                              {"pgpsign", UTIL_PGP_SIGN},
                                              {"pgpclearsign", UTIL_PGP_CLEARSIGN}};
    // Words are compared whole, so the order of "pgpsign" and "pgpsignverify" in the table makes
    // no difference.
    for (const FileOption& f : file_options)
        if (same_word(word, f.word)) {
            set_utility(o, f.utility);
            return Pending::PgpFile;
        }
    struct ValueOption {
        const char* word;
        Pending value;
    };
    // "keyring" is what the usage lines of the key tools name; it means the same as "pgpkeyring".
    static const ValueOption value_options[] = {
        {"username", Pending::User},
        {"passphrase", Pending::Passphrase},
        {"keytype", Pending::KeyType},
        {"pgpkeyout", Pending::KeyOut},
        {"pgpkeyring", Pending::Keyring},
        {"keyring", Pending::Keyring},
        {"pgpout", Pending::Out},
        {"signusername", Pending::SignUser},
        {"signpassphrase", Pending::SignPassphrase},
        {"signkeyring", Pending::SignKeyring},
    };
    for (const ValueOption& v : value_options)
        if (same_word(word, v.word)) return v.value;
    // No option word: the first letter decides.
    switch (word.empty() ? '\0' : static_cast<char>(word[0] | 0x20)) {
        case 'v': o.verbose = false; break;
        case 'i': o.no_prompt = true; break;
        case 's':
            // "-s:job.fscr" gives the path "job.fscr", and "-sjob" gives "job". A bare "-s" gives
            // an empty path, which con_usage_error turns into a message.
            o.script_path = word.size() > 1 && word[1] == ':' ? word.substr(2) : word.substr(1);
            // Only the option part is kept for that message, "-s:" or "-s", without the file name.
            o.script_option = arg.substr(0, word.size() > 1 && word[1] == ':' ? 3 : 2);
            // The extension decides between the two: "-s:job.fscr" runs as a script, "-s:job.txt"
            // as a command file.
            o.mode = ends_with_fscr(o.script_path) ? RUN_MODE_SCRIPT : RUN_MODE_COMMAND_FILE;
            break;
        case 'd':
        case 'n':
        case 'g':
        case 'a':
        // These letters are accepted without effect, so a misspelt flag such as -debug does not
        // stop the run.
        case 'w': break;
        default: o.invalid.push_back(arg); break;
    }
    return pending;
}

}  // namespace

// con_main prints this for -help. It spells out the first-letter rules, so a change to the switch
// in take_option has to be made here as well.
const char* const CON_USAGE =
    "Usage: tarvoftp [-script FILE.fscr [-set NAME=VALUE]...] [-log FILE | -logfile FILE] [-append [SIZE]]\n"
    "       tarvoftp -s:FILE                    run a command file of shell commands\n"
    "       tarvoftp [-ftps | -ftpsi | -ftpsc | -sftp] [-i] [-v] [-nopasv] [HOST [PORT]]   the interactive shell\n"
    "       tarvoftp -protectstring TEXT | -zip PATH | -unzip ARCHIVE | -pgpkeygen ... | -pgplistkeys |\n"
    "                -pgpencrypt FILE ... | -pgpdecrypt FILE ... | -pgpsign FILE ... | -pgpclearsign FILE ... |\n"
    "                -pgpsignverify FILE ... | -pgpimportpubkey FILE | -pgpexportpubkey USER ...   one operation\n"
    "Options:\n"
    "  -script FILE      run a script; the exit code is the script's (setexitcode), else 1 on a failure, else 0\n"
    "  -set NAME=VALUE   put a variable into the environment of the run (read with getenvvar)\n"
    "  -log FILE         write every message into FILE with a time stamp (-logfile: without)\n"
    "  -append [SIZE]    keep what the log held; roll it over past SIZE bytes (-rollover SIZE alone)\n"
    "  -nocolor          no colours on a terminal\n"
    "  -crashreport      write a report into the data folder's crashreports folder on a crash\n"
    "  -unzip ARCHIVE    unpack into the current folder: files there with an entry's name are replaced, unasked\n"
    "  -help             this text\n"
    "A word after - that is none of the options is taken by its first letter: -v..., -i... and -s... act as -v,\n"
    "-i and -s (-scrpt job.fscr runs the command file crpt, with job.fscr as the host); -d..., -n..., -g..., -a...\n"
    "and -w... do nothing (-apend 1000, -nopassv, -debug and -verbos are accepted, and a script runs as without\n"
    "them: without -append its log is started anew). A word with any other first letter is an unknown option:\n"
    "nothing runs and the exit code is 2, as for -script or -s without a file name.\n"
    "A failed operation ends its message with a number in brackets, \"[2]\": the help page of tarvoftp\n"
    "(share/doc/tarvo/html) says what failed; it describes every option, command and exit code.\n";

// An empty result means the run may go on; for any other text con_main prints it and returns 2.
// The missing file name is checked first, so it is the one reported when there are unknown options
// too.
std::string con_usage_error(const ConsoleOptions& o) {
    if ((o.mode == RUN_MODE_SCRIPT || o.mode == RUN_MODE_COMMAND_FILE) && o.script_path.empty())
        return "Error: The file name after " + o.script_option + " is missing";
    // A mistyped option may have changed what the rest means (a file taken for a host): nothing runs, so that
    // a job started from cron or a task is not reported as done.
    if (!o.invalid.empty()) return "Nothing was run: tarvoftp -help lists the options";
    return "";
}

int con_round_key_size(std::int64_t requested) {
    // The sizes are in rising order, so the first one that is large enough is the nearest: 1025
    // gives 2048 and 5000 gives 8192.
    for (int size : {1024, 2048, 3072, 4096, 8192})
        if (requested <= size) return size;
    // Requests above 8192 are passed on as they are, so 10000 stays 10000; only what does not fit
    // an int is cut to its maximum.
    return requested > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(requested);
}

void con_parse_options(const std::vector<std::string>& args, ConsoleOptions& o) {
    Pending pending = Pending::None;
    for (const std::string& arg : args) {
        // The dash is tested before the open wait, so a word that starts with one is read as an
        // option even where a value is expected.
        if (!arg.empty() && arg[0] == '-') {
            pending = take_option(o, arg, pending);
        } else if (pending != Pending::None) {
            take_value(o, pending, arg);
            // One value closes the wait. After "-log run.txt", the next plain word is the host.
            pending = Pending::None;
        } else {
            take_positional(o, arg);
        }
    }
}

}  // namespace console
