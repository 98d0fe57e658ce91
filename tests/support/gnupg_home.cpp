/*
 * Gives a test its own GnuPG home by pointing GNUPGHOME at a temporary folder for the object's
 * lifetime. Key making and export both go through gpg(), which puts the shared options in front.
 * The variable belongs to the whole process, so nested homes must end in reverse order.
 */
#include "support/gnupg_home.h"

#include <sys/stat.h>

#include <cstdlib>

namespace testsupport {

GnupgHome::GnupgHome() {
    chmod(dir_.path().c_str(), 0700);
    if (const char* old = std::getenv("GNUPGHOME")) {
        saved_ = old;
        had_saved_ = true;
    }
    setenv("GNUPGHOME", dir_.path().c_str(), 1);
}

GnupgHome::~GnupgHome() {
    int status = 0;
    // Must run before GNUPGHOME is restored, since gpgconf finds the agent to stop through it.
    run_output({"gpgconf", "--kill", "all"}, &status);
    // The flag tells a variable that was unset from one that was set but empty.
    if (had_saved_)
        setenv("GNUPGHOME", saved_.c_str(), 1);
    else
        unsetenv("GNUPGHOME");
}

std::string GnupgHome::gpg(const std::vector<std::string>& args, int* status) const {
    std::vector<std::string> argv{"gpg",      "--batch",       "--yes",  "--quiet",   "--pinentry-mode",
                                  "loopback", "--trust-model", "always", "--homedir", dir_.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_output(argv, status);
}

int GnupgHome::make_key(const std::string& user_id, const std::string& passphrase) const {
    int status = -1;
    gpg({"--passphrase", passphrase, "--quick-gen-key", user_id, "default", "default", "never"}, &status);
    return status;
}

int GnupgHome::export_key(const std::string& user_id, const std::string& file, bool secret, bool armour,
                          const std::string& passphrase) const {
    std::vector<std::string> args{"--output", file};
    if (armour) args.push_back("--armor");
    if (secret)
        args.insert(args.end(), {"--passphrase", passphrase, "--export-secret-keys", user_id});
    else
        args.insert(args.end(), {"--export", user_id});
    int status = -1;
    gpg(args, &status);
    return status;
}

}  // namespace testsupport
