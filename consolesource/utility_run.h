// The one-shot utility operations of tarvoftp: protecting a password text, making or unpacking an archive in
// the current folder, and the OpenPGP key tools, encryption, decryption, signing and signature checks.
#pragma once

#include "consolesource/console_options.h"
#include "consolesource/script_run.h"

namespace console {

constexpr int UTILITY_EXIT_FAILED = 1;
constexpr int UTILITY_EXIT_USAGE = 2;

// Runs the operation of options.utility with the keyrings of `paths` (or the override of -pgpkeyring). The
// exit code: 0 success, 1 the operation failed, 2 a required value was missing (its message and the usage
// line were printed, nothing ran).
int con_run_utility(const ConsoleOptions& options, const DefaultPaths& paths);

}  // namespace console
