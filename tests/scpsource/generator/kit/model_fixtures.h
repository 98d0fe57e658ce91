// The model fixtures of the golden files (models/NAME.json), and a model pointed at a test server.
#pragma once
#include <string>

#include "peers/ftp_servers.h"
#include "scpsource/generator/script_model.h"

namespace scriptgen_test {

// The model of models/NAME.json (a failure to load it fails the test).
scriptgen::ScriptModel model_fixture(const std::string& name);

// The server's address, the given port and connection type, and the server's account.
void use_ftp_server(scriptgen::ScriptModel& m, const peers::FtpServer& server, int connection, int port);

}  // namespace scriptgen_test

#include <memory>

#include "peers/ssh_servers.h"

namespace scriptgen_test {

// An sshd on loopback that lets the test account in with a fresh ECDSA key (PEM) alone, so that a run
// that fell back on the password fails. `dir` is made passable for the account (mode 0711); the key
// files are made in it. A failure leaves `error` set.
struct KeyOnlySshd {
    peers::SshKeyFiles key;
    std::unique_ptr<peers::SshServer> server;
    std::string error;
};
KeyOnlySshd start_key_only_sshd(const std::string& dir);

}  // namespace scriptgen_test
