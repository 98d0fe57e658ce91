// GnuPG as the independent peer of the OpenPGP tests: a throw-away GNUPGHOME, keys made by gpg,
// and gpg runs with their exit status.
#pragma once
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace testsupport {

class GnupgHome {
public:
    // A fresh home (mode 0700); GNUPGHOME points to it for this process and its children.
    GnupgHome();
    // Stops the home's agent and restores GNUPGHOME.
    ~GnupgHome();
    GnupgHome(const GnupgHome&) = delete;
    GnupgHome& operator=(const GnupgHome&) = delete;

    const std::string& path() const { return dir_.path(); }
    // Runs gpg in batch mode (loopback passphrases, no trust questions) with the arguments; its
    // standard output; the exit status in *status.
    std::string gpg(const std::vector<std::string>& args, int* status = nullptr) const;
    // Makes an RSA key pair (with an encryption subkey) for the user id, protected by the
    // passphrase (unprotected when it is empty): 0 or gpg's status.
    int make_key(const std::string& user_id, const std::string& passphrase) const;
    // Writes the public keys (or with secret, the secret keys, still protected by the passphrase)
    // of the user id to a file, binary or armoured: 0 or gpg's status.
    int export_key(const std::string& user_id, const std::string& file, bool secret, bool armour,
                   const std::string& passphrase = "") const;

private:
    TempDir dir_;
    std::string saved_;
    bool had_saved_ = false;
};

}  // namespace testsupport
