// A real mail server for the tests: aiosmtpd (Debian's python3-aiosmtpd, run by /usr/bin/python3 with
// tests/peers/smtp_server.py) on 127.0.0.1, in a temporary folder of its own, stopped when the returned object
// dies, also when a test fails.
//
// It accepts every sender and recipient and keeps each mail it accepts, with its envelope, and a line for every
// command it handled (events()), each marked with whether it came over TLS.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "peers/peer_process.h"
#include "support/temp_dir.h"

namespace peers {

enum class SmtpTls {
    None,      // plain SMTP
    StartTls,  // offers STARTTLS, refuses mail before it and offers AUTH only after it
    Implicit,  // TLS from the first byte
};

struct SmtpOptions {
    SmtpTls tls = SmtpTls::None;
    // "none", "login-plain" (both offered), "plain" or "login" (only that one offered).
    std::string auth = "none";
    std::string user = "mailer";
    std::string password = "pass word:secret";
    bool keep_content = true;  // false: only the envelope and the size of each mail (benchmarks)
};

struct SmtpMail {
    std::string mail_from;
    std::vector<std::string> rcpt_to;
    bool tls = false;
    std::string auth_user;  // "-" without authentication
    long long size = 0;
    std::string file;  // the content as received (empty without keep_content)
};

class SmtpServer {
public:
    SmtpServer() = default;
    ~SmtpServer() = default;
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    std::string host() const { return "127.0.0.1"; }
    int port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    const std::string& cert_file() const { return cert_file_; }  // empty without TLS
    std::string folder() const { return dir_.path(); }

    // The commands handled so far, in order ("EHLO [127.0.0.1] tls=0", "AUTH LOGIN mailer ok tls=1", ...).
    std::vector<std::string> events() const;
    // The mails accepted so far, in order.
    std::vector<SmtpMail> mails() const;
    // The server's own output, for failure messages.
    std::string logs() const;

private:
    friend std::unique_ptr<SmtpServer> start_aiosmtpd(const SmtpOptions& options);
    testsupport::TempDir dir_;
    PeerProcess process_;
    std::string error_, user_, password_, cert_file_, out_, log_file_;
    int port_ = 0;
};

std::unique_ptr<SmtpServer> start_aiosmtpd(const SmtpOptions& options = {});

}  // namespace peers
