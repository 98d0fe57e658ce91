// Real SSH servers for the tests: OpenSSH's sshd, dropbear and asyncssh on 127.0.0.1, each in a temporary
// folder of its own (configuration, host keys made at start, logs), stopped when the returned
// object dies, also when a test fails.
//
// sshd logs in the test account (peers::test_user(), password or keyboard-interactive) and root
// with the public keys given (an authorized_keys file in the server's folder); its "sftp"
// subsystem is internal-sftp. dropbear logs in peers::ssh_key_user() with the public keys given;
// it runs the "sftp" subsystem through OpenSSH's sftp-server and the account's shell. asyncssh (Debian's
// python3-asyncssh, tests/peers/sftp_server.py) logs in the test account by password and serves SFTP as the
// user the tests run as; it can re-key every few bytes and goes on sending during its own key exchanges, can
// check every second that its client is alive, and can flood its client.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "peers/peer_process.h"
#include "peers/test_user.h"
#include "support/temp_dir.h"

namespace peers {

// A key pair made with ssh-keygen: "rsa" (2048 bits), "dsa", "ecdsa" (P-256), "ecdsa384", "ecdsa521".
// With pem the private key is written in PEM form (-m PEM), else in OpenSSH's own format.
struct SshKeyFiles {
    std::string private_file;
    std::string public_file;  // private_file + ".pub"
    std::string public_line;  // "type base64 comment"
    std::string error;        // empty when both files were made
    bool ok() const { return error.empty(); }
};
SshKeyFiles make_ssh_key(const std::string& folder, const std::string& name, const std::string& kind, bool pem,
                         const std::string& passphrase = "");

struct SshdOptions {
    // Host key kinds (as for make_ssh_key), or paths of existing private host keys.
    std::vector<std::string> host_keys = {"ecdsa"};
    // Further sshd_config settings, "Name=value", each passed as -o (one algorithm per row of a test).
    std::vector<std::string> settings;
    // Public key lines that may log in (root and the test account).
    std::vector<std::string> authorized_keys;
    // The port; 0 takes a free one.
    int port = 0;
    // Keyboard-interactive through PAM (UsePAM yes) in place of password authentication.
    bool keyboard_interactive = false;
    // The "sftp" subsystem; without it sshd refuses the subsystem request.
    bool sftp = true;
    // A program (with its arguments) run as the "sftp" subsystem in place of internal-sftp; it runs
    // through the user's shell, so the user must have one (root, ssh_key_user()).
    std::string sftp_command;
    // Text sent to clients before authentication (sshd's Banner).
    std::string banner;
};

struct DropbearOptions {
    // Host key kinds of dropbearkey: "rsa", "dss", "ecdsa" (P-256), "ecdsa384", "ecdsa521".
    std::vector<std::string> host_keys = {"rsa"};
    // Public key lines that may log in as ssh_key_user().
    std::vector<std::string> authorized_keys;
    int port = 0;
};

struct AsyncsshOptions {
    // The server starts a key re-exchange each time it has sent this many bytes under one set of keys; 0 leaves
    // asyncssh's own limit (1 GB).
    long long rekey_bytes = 0;
    // When >= 0: the server stalls as a hung server does once a download reaches this offset (a read from there on
    // is never answered; the connection stays open) and logs "stalled".
    long long stall_after = -1;
    // When > 0: every this many seconds the server asks its client whether it is alive (a keepalive@openssh.com
    // global request that wants a reply) and ends the connection after three unanswered questions.
    int keepalive_seconds = 0;
    // When > 0: the server starts a key re-exchange with the first packet it sends after this many seconds under
    // one set of keys (with keep-alives, also while the client sends nothing).
    int rekey_seconds = 0;
    // "FROM=TO": the server lists each entry named FROM under the name TO and serves FROM when TO is asked for, as a
    // server whose disk takes names this machine's does not (longer ones) would.
    std::string listed_as;
    // "data" or "requests": flood_delay_seconds after it listed a folder the server turns hostile and sends, as fast
    // as the connection takes it and without end, channel data past the client's window, or global requests that
    // want a reply; "flooding" is logged once it starts, "answered" once the client answered a thousand requests.
    std::string flood_after_list;
    double flood_delay_seconds = 0.5;
};

class SshServer {
public:
    explicit SshServer(std::string name);
    ~SshServer();
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }  // why it is not running, with the end of its log
    const std::string& name() const { return name_; }    // "sshd", "dropbear" or "asyncssh"
    std::string host() const { return "127.0.0.1"; }
    int port() const { return port_; }
    std::string folder() const { return dir_.path(); }
    // The public key lines of the host keys, in the order given.
    const std::vector<std::string>& host_key_lines() const { return host_key_lines_; }
    // The private host key files, in the order given (to restart a server with the same keys).
    const std::vector<std::string>& host_key_files() const { return host_key_files_; }
    std::string log() const;
    void stop();

private:
    friend struct SshServerSetup;
    friend std::unique_ptr<SshServer> start_sshd(const SshdOptions& options);
    friend std::unique_ptr<SshServer> start_dropbear(const DropbearOptions& options);
    friend std::unique_ptr<SshServer> start_asyncssh(const AsyncsshOptions& options);
    testsupport::TempDir dir_;
    PeerProcess process_;
    std::string name_, error_, log_file_;
    std::vector<std::string> host_key_lines_, host_key_files_;
    std::vector<std::string> added_keys_;  // lines this server added to ssh_key_user()'s authorized_keys
    int port_ = 0;
};

std::unique_ptr<SshServer> start_sshd(const SshdOptions& options = {});
std::unique_ptr<SshServer> start_dropbear(const DropbearOptions& options = {});
std::unique_ptr<SshServer> start_asyncssh(const AsyncsshOptions& options = {});

// The account dropbear logs key users in as: "tarvosshtest", created on first use (root only), with
// a shell (/bin/sh: dropbear runs subsystems through it), no password (key logins only) and a home
// of its own whose ~/.ssh/authorized_keys the dropbear servers of the tests fill and empty again.
const TestUser& ssh_key_user();

}  // namespace peers
