// Real FTP and FTPS servers for the tests: vsftpd, proftpd, pure-ftpd and pyftpdlib on 127.0.0.1, each in a
// temporary folder of its own (configuration, certificate, logs, served tree), stopped when the
// returned object dies, also when a test fails.
//
// Every server logs in the test account (peers::test_user()) and serves root() as "/", chrooted.
// The demo tree written into root() unless FtpOptions::demo_tree is false:
//   file.txt                 "hello world\n"
//   name with spaces.txt     "spaces\n"
//   arrow -> name.txt        a plain file whose name holds " -> "
//   old.txt                  "old\n", modified 2019-12-13 10:00:00 UTC (older than six months)
//   sub/inner.txt            "inner\n"
//   empty dir/               an empty folder
//   linkfile -> file.txt     symbolic links
//   linkdir -> sub
//   loop -> .
//   big.bin                  sparse, kBigFileSize bytes (only with FtpOptions::big_sparse_file)
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "peers/peer_process.h"
#include "support/temp_dir.h"

namespace peers {

constexpr std::uint64_t kBigFileSize = 5ull * 1024 * 1024 * 1024 + 3;  // above 4 GiB

constexpr int FTP_RELAY_PASSIVE_PORTS = 2;

struct FtpOptions {
    // AUTH TLS with PBSZ/PROT on the main port (pure-ftpd: -Y 1; without it -Y 0, which refuses every AUTH).
    bool explicit_tls = false;
    // A second port that speaks TLS from the first byte (vsftpd: a second instance; proftpd: a
    // <VirtualHost>). pure-ftpd has no implicit TLS: starting it with this option fails.
    bool implicit_tls = false;
    // Data connections must resume the control connection's TLS session (the default of vsftpd and proftpd).
    bool require_ssl_reuse = true;
    // proftpd only: XCRC, XMD5 and XSHA1 (mod_digest).
    bool hash_commands = false;
    // proftpd only: REST before STOR (AllowStoreRestart).
    bool allow_store_restart = false;
    // pyftpdlib only: "REST" is refused with 502.
    bool refuse_rest = false;
    // pyftpdlib only, "FROM=TO": the server lists each entry named FROM under the name TO and serves FROM when TO is
    // asked for, as a server whose disk takes names this machine's does not (longer ones) would.
    std::string listed_as = std::string();
    bool demo_tree = true;
    bool big_sparse_file = false;
    // vsftpd, proftpd and pyftpdlib: the server listens on 127.0.0.2 (control port and two passive ports) and names
    // 127.0.0.1 in its passive replies, so that a relay on 127.0.0.1 with the same ports (start_ftp_relay,
    // peers/relay.h) carries the control and the data connections. Without the relay nothing answers at
    // host():port().
    bool behind_relay = false;
    // vsftpd and proftpd with TLS: every TLS client must show a certificate that the certificates in this PEM
    // file vouch for (a self-signed one listed there is accepted as it is); empty: none is asked for.
    std::string client_ca_file = std::string();
    // With TLS: the name (or address) the server's self-signed certificate is issued for.
    std::string cert_host = "127.0.0.1";
};

struct FtpServerSetup;

class FtpServer {
public:
    explicit FtpServer(std::string name);
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    bool ok() const { return error_.empty(); }
    // Why the server is not running, with the end of its logs.
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }  // "vsftpd", "proftpd", "pure-ftpd", "pyftpdlib"
    std::string host() const { return "127.0.0.1"; }
    int port() const { return port_; }
    // Where the server itself listens: host(), or 127.0.0.2 behind a relay.
    const std::string& listen_host() const { return listen_host_; }
    // The first of the FTP_RELAY_PASSIVE_PORTS passive ports of a server behind a relay (0 otherwise: the
    // server picks any).
    int passive_port() const { return passive_port_; }
    int implicit_port() const { return implicit_port_; }  // 0 without FtpOptions::implicit_tls
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    const std::string& root() const { return root_; }  // the served folder, "/" for a client
    std::string folder() const { return dir_.path(); }
    const std::string& cert_file() const { return cert_file_; }  // the server's certificate (TLS only)
    // "ftp://127.0.0.1:PORT" or, for the implicit port, "ftps://127.0.0.1:PORT" (no credentials).
    std::string url(bool implicit = false) const;
    // The commands the server received, as the server logged them (vsftpd, proftpd, pyftpdlib; empty for
    // pure-ftpd).
    std::string command_log() const;
    // All of the server's own log files, for failure messages.
    std::string logs() const;

private:
    friend struct FtpServerSetup;
    testsupport::TempDir dir_;
    PeerProcess main_, implicit_;
    std::string name_, error_, user_, password_, root_, cert_file_, key_file_, command_log_file_;
    std::string listen_host_ = "127.0.0.1";
    std::vector<std::string> log_files_;
    int port_ = 0, implicit_port_ = 0, passive_port_ = 0;
};

std::unique_ptr<FtpServer> start_vsftpd(const FtpOptions& options = {});
std::unique_ptr<FtpServer> start_proftpd(const FtpOptions& options = {});
std::unique_ptr<FtpServer> start_pureftpd(const FtpOptions& options = {});
// pyftpdlib (Debian's python3-pyftpdlib, tests/peers/ftp_server.py): explicit TLS with protected data
// connections required; no implicit TLS.
std::unique_ptr<FtpServer> start_pyftpdlib(const FtpOptions& options = {});

// Writes the demo tree described above into `root` and hands it to the test account.
bool write_ftp_demo_tree(const std::string& root, bool big_sparse_file);

}  // namespace peers
