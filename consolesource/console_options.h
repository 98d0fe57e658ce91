// The command line of tarvoftp: the options it knows, the run mode they select and the values they carry.
//
// Options begin with '-'. An argument that begins with '/' is a path like any other argument (a script, a log
// file, a host), never an option. Option words are compared case-insensitively and as a whole; a word that is
// no option is judged by its first letter (v, i, s:FILE, and d n g a w without effect).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/protocol.h"

namespace console {

constexpr int RUN_MODE_INTERACTIVE = 11;
constexpr int RUN_MODE_SCRIPT = 12;
constexpr int RUN_MODE_COMMAND_FILE = 13;
constexpr int RUN_MODE_UTILITY = 14;

constexpr int UTIL_PGP_KEYGEN = 1;
constexpr int UTIL_PGP_EXPORT_PUBLIC = 2;
constexpr int UTIL_PGP_EXPORT_PRIVATE = 3;
constexpr int UTIL_PGP_IMPORT_PUBLIC = 4;
constexpr int UTIL_PGP_IMPORT_PRIVATE = 5;
constexpr int UTIL_PGP_ENCRYPT = 6;
constexpr int UTIL_PGP_DECRYPT = 7;
constexpr int UTIL_PGP_LIST_KEYS = 8;
constexpr int UTIL_PROTECT_STRING = 9;
constexpr int UTIL_ZIP = 10;
constexpr int UTIL_UNZIP = 11;
constexpr int UTIL_PGP_VERIFY = 71;
constexpr int UTIL_PGP_SIGN = 72;
constexpr int UTIL_PGP_CLEARSIGN = 73;

struct ConsoleOptions {
    int mode = RUN_MODE_INTERACTIVE;
    int utility = 0;
    engine::Protocol protocol_id = engine::PROTO_FTP;
    int port = 21;
    std::string host;
    bool host_seen = false;
    std::string script_path;  // script file (-script) or command file (-s)
    std::string script_option;  // the option that named it, as given ("-script", "-s:"), for a missing name
    std::string log_file;
    bool log_timestamps = false;
    bool log_append = false;
    std::int64_t log_rollover = 0;  // bytes; 0 = no roll-over
    bool colour = true;
    bool passive = true;
    bool name_list = true;
    bool verbose = true;
    bool no_prompt = false;
    bool crash_report = false;
    bool help = false;  // -h, -help, --help or -?: the usage text, and nothing is run

    // -set NAME=VALUE, in command-line order; each becomes an environment variable of the process.
    std::vector<std::pair<std::string, std::string>> environment;
    bool fmevent_given = false;
    std::string fmevent_type, fmevent_file, fmevent_absfile;

    // OpenPGP and the other utility operations.
    int pgp_key_size = 3072;
    int pgp_key_type = 1;  // 1 RSA, 2 DSA/Elgamal
    std::string pgp_user, pgp_passphrase, pgp_key_out, pgp_keyring, pgp_out;
    std::string pgp_sign_user, pgp_sign_passphrase, pgp_sign_keyring;
    std::string pgp_file;  // the file or key file of an encrypt, decrypt, sign, verify or import
    int pgp_private = 0;
    bool armor = false, extract = false, compat = false, compat2 = false;
    std::string protect_text;  // the text of -protectstring, as given
    std::string zip_target;

    // Options that matched nothing: each argument as given, for "Invalid option: %s".
    std::vector<std::string> invalid;
};

// What the options leave undone (checked before any mode runs): "" when they can run, else the message
// of a usage error (exit code 2): a -script or -s without its file name, or any invalid option, whatever
// else was asked for.
std::string con_usage_error(const ConsoleOptions& options);

// Reads the arguments after the program name. Pure: the environment is not changed here.
void con_parse_options(const std::vector<std::string>& args, ConsoleOptions& options);

// The key size asked for, raised to the first of 1024, 2048, 3072, 4096 and 8192 that is not smaller (a value
// above 8192 is kept).
int con_round_key_size(std::int64_t requested);

// The usage text of tarvoftp (printed for -h, -help, --help and -?).
extern const char* const CON_USAGE;

}  // namespace console
