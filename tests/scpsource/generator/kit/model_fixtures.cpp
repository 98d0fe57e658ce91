/*
 * Prepares what generator tests run against: models loaded from JSON, a model pointed at a test
 * FTP server, and an SSH server that takes a key but no password.
 */
#include "kit/model_fixtures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "scpsource/generator/model_file.h"

namespace scriptgen_test {

scriptgen::ScriptModel model_fixture(const std::string& name) {
    scriptgen::ScriptModel m;
    std::string error;
    // EXPECT marks the test as failed but does not stop it, so the caller still receives a model.
    EXPECT_TRUE(scriptgen::model_load_file(std::string(SCRIPTGEN_TEST_DIR) + "/models/" + name + ".json", m, &error))
        << error;
    return m;
}

void use_ftp_server(scriptgen::ScriptModel& m, const peers::FtpServer& server, int connection, int port) {
    m.connectionType = connection;
    m.serverAddress = server.host();
    m.serverPort = port;
    m.loginName = server.user();
    m.loginPassword = server.password();
}

KeyOnlySshd start_key_only_sshd(const std::string& dir) {
    KeyOnlySshd s;
    // Mode 0711 lets other accounts pass through the directory to a file they can name, without
    // listing it.
    if (chmod(dir.c_str(), 0711) != 0) {
        s.error = "cannot make " + dir + " passable";
        return s;
    }
    s.key = peers::make_ssh_key(dir, "id", "ecdsa", true);
    if (!s.key.ok()) {
        s.error = s.key.error;
        return s;
    }
    peers::SshdOptions options;
    options.authorized_keys = {s.key.public_line};
    options.settings = {"PasswordAuthentication=no"};
    // The server exists from here on; the earlier returns leave the pointer null, so look at
    // `error` first.
    s.server = peers::start_sshd(options);
    if (!s.server->ok()) s.error = s.server->error();
    return s;
}

}  // namespace scriptgen_test
