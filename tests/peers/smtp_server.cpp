/*
 * Runs aiosmtpd as a child process and reads back what it recorded. The starter turns the options
 * into command line arguments, adds a certificate when TLS is asked for, and hands back an object
 * also on failure, which only its error text tells, so callers check ok() before they connect.
 * What the child reports comes back through files, which events(), mails() and logs() read afresh
 * on each call.
 */
#include "peers/smtp_server.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "peers/tls_cert.h"

namespace peers {

namespace {

std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

const char* tls_word(SmtpTls tls) {
    switch (tls) {
        case SmtpTls::StartTls: return "starttls";
        case SmtpTls::Implicit: return "implicit";
        default: return "none";
    }
}

}  // namespace

std::unique_ptr<SmtpServer> start_aiosmtpd(const SmtpOptions& options) {
    auto server = std::make_unique<SmtpServer>();
    SmtpServer& s = *server;
    s.user_ = options.user;
    s.password_ = options.password;
    s.out_ = s.dir_ / "out";
    s.log_file_ = s.dir_ / "server.log";
    std::filesystem::create_directories(s.out_);
    std::vector<std::string> argv = {
        debian_python(),       peer_script("smtp_server.py"), "--out",      s.out_,   "--tls",
        tls_word(options.tls), "--auth",      options.auth, "--keep", options.keep_content ? "all" : "size"};
    if (options.auth != "none") argv.insert(argv.end(), {"--user", options.user, "--password", options.password});
    // The certificate is made in the server's own folder, and a failure returns before a port is
    // picked or a process started.
    if (options.tls != SmtpTls::None) {
        TlsCert cert = make_self_signed_cert(s.dir_.path());
        if (!cert.ok()) {
            s.error_ = "cannot make the server's certificate: " + cert.error;
            return server;
        }
        s.cert_file_ = cert.cert_file;
        argv.insert(argv.end(), {"--cert", cert.cert_file, "--key", cert.key_file});
    }
    s.port_ = free_port();
    argv.insert(argv.end(), {"--port", std::to_string(s.port_)});
    if (!s.process_.start_listening(argv, s.dir_.path(), s.log_file_, s.port_))
        s.error_ = "aiosmtpd did not start: " + s.process_.error() + "\n" + s.logs();
    return server;
}

std::vector<std::string> SmtpServer::events() const { return read_lines(out_ + "/events.log"); }

std::vector<SmtpMail> SmtpServer::mails() const {
    std::vector<SmtpMail> out;
    // Mails are numbered from 1 without gaps, so the first missing .env file ends the list: with
    // msg-1.env and msg-2.env present, the loop stops at 3.
    for (int n = 1;; ++n) {
        std::string base = out_ + "/msg-" + std::to_string(n);
        if (!testsupport::file_exists(base + ".env")) break;
        SmtpMail mail;
        for (const std::string& line : read_lines(base + ".env")) {
            // Splits at the first blank only: "size 120" gives key "size" and value "120", and
            // later blanks stay in the value. A line without a blank is all key, with an empty
            // value.
            size_t blank = line.find(' ');
            std::string key = line.substr(0, blank);
            std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
            if (key == "from") mail.mail_from = value;
            if (key == "to") mail.rcpt_to.push_back(value);
            if (key == "tls") mail.tls = value == "1";
            if (key == "auth") mail.auth_user = value;
            if (key == "size") mail.size = std::atoll(value.c_str());
        }
        if (testsupport::file_exists(base + ".eml")) mail.file = base + ".eml";
        out.push_back(std::move(mail));
    }
    return out;
}

std::string SmtpServer::logs() const {
    std::ifstream in(log_file_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace peers
