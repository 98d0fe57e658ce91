/*
 * Starts real FTP servers as child processes, each with generated configuration, and keeps their
 * state in an FtpServer. Every start function goes through make(), which creates the object and
 * runs one FtpServerSetup method on it. That method turns down options its server cannot honour,
 * calls prepare() for the account, tree, certificate and ports, then writes the configuration or
 * arguments and launches the program through start(). Problems end in fail(), which stores the
 * reason in error_, so the caller always gets an object and must check ok() before using it.
 */
#include "peers/ftp_servers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "peers/test_user.h"
#include "peers/tls_cert.h"

namespace peers {

namespace fs = std::filesystem;

FtpServer::FtpServer(std::string name) : name_(std::move(name)) {}

// Both processes are stopped while dir_, which holds their configuration, logs and served files,
// still exists. implicit_ is stopped even where it was never started.
FtpServer::~FtpServer() {
    implicit_.stop();
    main_.stop();
}

std::string FtpServer::url(bool implicit) const {
    return implicit ? "ftps://127.0.0.1:" + std::to_string(implicit_port_) : "ftp://127.0.0.1:" + std::to_string(port_);
}

// Reads the file afresh on each call, so later calls see commands logged since. A server with no
// command log, or one whose log does not exist yet, gives an empty string.
std::string FtpServer::command_log() const {
    if (command_log_file_.empty() || !testsupport::file_exists(command_log_file_)) return "";
    return testsupport::read_file(command_log_file_);
}

std::string FtpServer::logs() const {
    std::string all;
    for (const auto& f : log_files_) {
        // The list may name logs that were never created, such as proftpd's TLS logs when TLS is
        // off.
        if (!testsupport::file_exists(f)) continue;
        std::string text = testsupport::read_file(f);
        // Keeps the end of a long log, where the cause of a failure usually stands: of 10000
        // bytes, the last 4000 remain, after "...".
        if (text.size() > 4000) text = "..." + text.substr(text.size() - 4000);
        all += "--- " + fs::path(f).filename().string() + "\n" + text;
    }
    return all;
}

namespace {

bool set_mtime(const std::string& path, time_t when) {
    // The first entry is the access time, the second the modification time; both get the same
    // whole second.
    timespec times[2] = {{when, 0}, {when, 0}};
    return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

// Returns false at the first failure it detects, possibly leaving part of the tree behind.
// Ownership is handed over last, once every entry exists.
bool write_ftp_demo_tree(const std::string& root, bool big_sparse_file) {
    std::error_code ec;
    fs::create_directories(root + "/sub", ec);
    fs::create_directories(root + "/empty dir", ec);
    if (ec) return false;
    testsupport::write_file(root + "/file.txt", "hello world\n");
    testsupport::write_file(root + "/name with spaces.txt", "spaces\n");
    testsupport::write_file(root + "/arrow -> name.txt", "arrow\n");
    testsupport::write_file(root + "/old.txt", "old\n");
    testsupport::write_file(root + "/sub/inner.txt", "inner\n");
    // The link targets are relative, so they still resolve after the server has made this folder
    // its root; an absolute target would be looked up inside the chroot.
    fs::create_symlink("file.txt", root + "/linkfile", ec);
    // Each call resets ec when it succeeds, so the next link is tried only if ec is still clear;
    // otherwise a later success would hide an earlier failure.
    if (!ec) fs::create_directory_symlink("sub", root + "/linkdir", ec);
    if (!ec) fs::create_directory_symlink(".", root + "/loop", ec);
    if (ec) return false;
    if (big_sparse_file) {
        int fd = open((root + "/big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        // Growing an empty file with ftruncate leaves a hole that reads as zeros, so 5368709123
        // bytes take up almost no disk space.
        bool ok = ftruncate(fd, static_cast<off_t>(kBigFileSize)) == 0;
        close(fd);
        if (!ok) return false;
    }
    // Has to come after the file is written, since writing sets the modification time to now.
    if (!set_mtime(root + "/old.txt", 1576231200)) return false;  // 2019-12-13 10:00:00 UTC
    return give_to_test_user(root);
}

// Does the work of starting one server, writing straight into the private members of FtpServer as
// its friend. It holds only references, so the server and the options must outlive it. Its bool
// methods return false after fail() has recorded why.
struct FtpServerSetup {
    FtpServer& s;
    const FtpOptions& o;

    // Stops the processes before collecting the logs, so nothing more is being written while they
    // are read. Only logs already in log_files_ are included. It returns false so that callers can
    // write `return fail(...)`.
    bool fail(const std::string& why) {
        s.implicit_.stop();
        s.main_.stop();
        s.error_ = s.name_ + ": " + why;
        std::string logs = s.logs();
        if (!logs.empty()) s.error_ += "\n" + logs;
        return false;
    }

    // The temporary folder, served tree, certificate and ports that every server needs.
    bool prepare(bool tls) {
        // The account comes first because the served tree is handed over to it and the servers log
        // in with its name and password.
        const TestUser& u = test_user();
        if (!u.ok()) return fail(u.error);
        s.user_ = u.name;
        s.password_ = u.password;
        // The servers look up the served tree after switching to the test account.
        if (chmod(s.dir_.path().c_str(), 0711) != 0) return fail(std::string("chmod: ") + std::strerror(errno));
        s.root_ = s.dir_ / "root";
        if (mkdir(s.root_.c_str(), 0755) != 0) return fail(std::string("mkdir root: ") + std::strerror(errno));
        // Both branches end with the tree belonging to the test account: write_ftp_demo_tree()
        // hands it over itself, and an empty root is handed over here.
        if (o.demo_tree ? !write_ftp_demo_tree(s.root_, o.big_sparse_file) : !give_to_test_user(s.root_))
            return fail("cannot write the served tree");
        if (tls) {
            TlsCert c = make_self_signed_cert(s.dir_.path(), o.cert_host);
            if (!c.ok()) return fail(c.error);
            s.cert_file_ = c.cert_file;
            s.key_file_ = c.key_file;
        }
        s.port_ = free_port();
        if (o.implicit_tls) s.implicit_port_ = free_port();
        // The two ports come from separate calls, which could return the same number, so equal
        // ports count as a failure too.
        if (s.port_ <= 0 || (o.implicit_tls && (s.implicit_port_ <= 0 || s.implicit_port_ == s.port_)))
            return fail("no free port");
        if (o.behind_relay) {
            if (o.implicit_tls) return fail("no implicit TLS behind a relay");
            // The server moves to another loopback address so that the relay can use the same port
            // numbers on 127.0.0.1.
            s.listen_host_ = "127.0.0.2";
            // Holds the first port of a run: with FTP_RELAY_PASSIVE_PORTS at 2, a result of 40000
            // stands for 40000 and 40001.
            s.passive_port_ = free_ports(FTP_RELAY_PASSIVE_PORTS);
            if (s.passive_port_ <= 0) return fail("no free port");
        }
        return true;
    }

    bool start(PeerProcess& p, const std::vector<std::string>& argv, const std::string& log, int port) {
        // Registered before the launch, so that fail() can show the output of a program that exits
        // at once.
        s.log_files_.push_back(log);
        // The listening check uses listen_host_, since behind a relay the server does not answer
        // on 127.0.0.1.
        if (!p.start_listening(argv, s.dir_.path(), log, port, {}, s.listen_host_)) return fail(p.error());
        return true;
    }

    std::string vsftpd_config(int port, bool implicit, const std::string& log) {
        // vsftpd accepts no spaces around "=", so values follow it directly. The same text serves
        // both instances; only port, implicit mode and log differ.
        std::ostringstream c;
        c << "listen=YES\nlisten_ipv6=NO\nlisten_address=" << s.listen_host_ << "\nlisten_port=" << port << "\n"
          << "background=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
          << "chroot_local_user=YES\nallow_writeable_chroot=YES\nlocal_root=" << s.root_ << "\n"
          << "seccomp_sandbox=NO\nsecure_chroot_dir=" << (s.dir_ / "empty") << "\n"
          << "pam_service_name=" << s.user_ << "\nuserlist_enable=NO\n"
          << "xferlog_enable=YES\nvsftpd_log_file=" << log << "\nlog_ftp_protocol=YES\n";
        // The range is inclusive, hence the - 1: a first port of 40000 gives a maximum of 40001.
        // The advertised address is the relay's, so clients open their data connections there.
        if (s.passive_port_ > 0)
            c << "pasv_address=127.0.0.1\npasv_min_port=" << s.passive_port_
              << "\npasv_max_port=" << s.passive_port_ + FTP_RELAY_PASSIVE_PORTS - 1 << "\n";
        // The main instance passes implicit as false, so with implicit TLS alone its port stays
        // plain FTP. The force_* settings are off, which keeps unencrypted logins and transfers
        // possible beside TLS.
        if (o.explicit_tls || implicit) {
            c << "ssl_enable=YES\nrsa_cert_file=" << s.cert_file_ << "\nrsa_private_key_file=" << s.key_file_ << "\n"
              << "allow_anon_ssl=NO\nforce_local_data_ssl=NO\nforce_local_logins_ssl=NO\nssl_ciphers=HIGH\n"
              << "require_ssl_reuse=" << (o.require_ssl_reuse ? "YES" : "NO") << "\n";
            if (implicit) c << "implicit_ssl=YES\n";
            if (!o.client_ca_file.empty())
                c << "require_cert=YES\nvalidate_cert=YES\nca_certs_file=" << o.client_ca_file << "\n";
        }
        return c.str();
    }

    bool vsftpd() {
        // Options vsftpd cannot provide are refused before anything is created, so that a test
        // does not run against a server that silently ignores them.
        if (o.hash_commands || o.allow_store_restart || o.refuse_rest || !o.listed_as.empty())
            return fail("vsftpd has no hash commands, store-restart, REST or listing switch");
        if (!prepare(o.explicit_tls || o.implicit_tls)) return false;
        std::string program = find_program("vsftpd");
        if (program.empty()) return fail("vsftpd is missing: run scripts/install-deps.sh");
        // vsftpd needs this empty folder as secure_chroot_dir, the place where it confines
        // processes that need no file access.
        if (mkdir((s.dir_ / "empty").c_str(), 0755) != 0) return fail("mkdir empty");
        s.command_log_file_ = s.dir_ / "vsftpd.log";
        testsupport::write_file(s.dir_ / "vsftpd.conf", vsftpd_config(s.port_, false, s.command_log_file_));
        // vsftpd reports configuration errors on descriptor 0: send them to its log too.
        auto argv = [&](const std::string& conf) {
            // With sh -c, the arguments after the script become $0 and $1, so the paths need no
            // quoting of their own. exec replaces the shell, so the started process is vsftpd
            // itself and stopping it leaves no child behind.
            return std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" \"$1\" 0>&1", program, conf};
        };
        if (!start(s.main_, argv(s.dir_ / "vsftpd.conf"), s.dir_ / "vsftpd.out", s.port_)) return false;
        // One vsftpd instance has one listening port, so implicit TLS takes a second process with
        // its own configuration. Its commands go to a separate log, which logs() shows but
        // command_log() does not read.
        if (o.implicit_tls) {
            testsupport::write_file(s.dir_ / "vsftpd-implicit.conf",
                                    vsftpd_config(s.implicit_port_, true, s.dir_ / "vsftpd-implicit.log"));
            s.log_files_.push_back(s.dir_ / "vsftpd-implicit.log");
            if (!start(s.implicit_, argv(s.dir_ / "vsftpd-implicit.conf"), s.dir_ / "vsftpd-implicit.out",
                       s.implicit_port_))
                return false;
        }
        s.log_files_.push_back(s.command_log_file_);
        return true;
    }

    // Settings that the main server and the implicit-TLS virtual host share.
    std::string proftpd_server_settings(bool tls, bool implicit, const std::string& tls_log) {
        // Directives inside a <VirtualHost> apply to that host alone, so this block is written
        // once for each server.
        std::ostringstream c;
        c << "DefaultRoot " << s.root_ << "\nRequireValidShell off\nAuthOrder mod_auth_unix.c\n"
          << "AllowOverwrite on\nAllowStoreRestart " << (o.allow_store_restart ? "on" : "off") << "\n";
        if (tls) {
            c << "TLSEngine on\nTLSLog " << tls_log << "\nTLSProtocol TLSv1.2 TLSv1.3\n"
              << "TLSRSACertificateFile " << s.cert_file_ << "\nTLSRSACertificateKeyFile " << s.key_file_ << "\n"
              << "TLSRequired off\n";
            if (o.client_ca_file.empty())
                c << "TLSVerifyClient off\n";
            else
                c << "TLSVerifyClient on\nTLSCACertificateFile " << o.client_ca_file << "\n";
            // Each option brings its own leading space: implicit TLS without required reuse gives
            // "TLSOptions UseImplicitSSL NoSessionReuseRequired". With neither, the string is
            // empty and the directive is left out, as it needs at least one argument.
            std::string options =
                std::string(implicit ? " UseImplicitSSL" : "") + (o.require_ssl_reuse ? "" : " NoSessionReuseRequired");
            if (!options.empty()) c << "TLSOptions" << options << "\n";
        }
        if (o.hash_commands) c << "DigestEngine on\n";
        return c.str();
    }

    bool proftpd() {
        if (o.refuse_rest) return fail("proftpd is not set up to refuse REST");
        // Either kind of TLS needs the certificate and mod_tls, although the main port itself
        // speaks TLS only with explicit_tls.
        const bool tls = o.explicit_tls || o.implicit_tls;
        if (!prepare(tls)) return false;
        std::string program = find_program("proftpd");
        if (program.empty()) return fail("proftpd is missing: run scripts/install-deps.sh");
        s.command_log_file_ = s.dir_ / "commands.log";
        std::ostringstream c;
        c << "ServerType standalone\nServerName \"tarvo test\"\nDefaultAddress " << s.listen_host_
          << "\nSocketBindTight on\n"
          << "Port " << s.port_ << "\nUseIPv6 off\nUseReverseDNS off\nUser nobody\nGroup nogroup\n"
          << "PidFile " << (s.dir_ / "proftpd.pid") << "\nScoreboardFile " << (s.dir_ / "proftpd.scoreboard") << "\n"
          << "DelayTable none\nWtmpLog off\nSystemLog " << (s.dir_ / "proftpd.log") << "\n"
          << "ExtendedLog " << s.command_log_file_ << " ALL\n"
          << "ModulePath /usr/lib/proftpd\n";
        // Modules are loaded ahead of the settings below, because proftpd rejects directives of a
        // module it has not loaded yet.
        if (tls) c << "LoadModule mod_tls.c\n";
        if (o.hash_commands) c << "LoadModule mod_digest.c\n";
        if (s.passive_port_ > 0)
            c << "MasqueradeAddress 127.0.0.1\nPassivePorts " << s.passive_port_ << " "
              << s.passive_port_ + FTP_RELAY_PASSIVE_PORTS - 1 << "\n";
        c << proftpd_server_settings(o.explicit_tls, false, s.dir_ / "tls.log");
        // The virtual host shares the main server's command log, so command_log() covers both
        // ports here.
        if (o.implicit_tls)
            c << "<VirtualHost 127.0.0.1>\nPort " << s.implicit_port_ << "\n"
              << "ExtendedLog " << s.command_log_file_ << " ALL\n"
              << proftpd_server_settings(true, true, s.dir_ / "tls-implicit.log") << "</VirtualHost>\n";
        testsupport::write_file(s.dir_ / "proftpd.conf", c.str());
        // Replaces the whole list, so it must come before start(), which appends the program's own
        // output file.
        s.log_files_ = {s.dir_ / "proftpd.log", s.dir_ / "tls.log", s.dir_ / "tls-implicit.log"};
        if (!start(s.main_, {program, "-n", "-c", s.dir_ / "proftpd.conf"}, s.dir_ / "proftpd.out", s.port_))
            return false;
        // The implicit-TLS port is a virtual host of the same server.
        if (o.implicit_tls &&
            !s.main_.wait_ready([&] { return wait_for_port(s.implicit_port_, std::chrono::milliseconds(50)); },
                                "listen on the implicit-TLS port " + std::to_string(s.implicit_port_)))
            return fail(s.main_.error());
        return true;
    }

    // Configured by command-line arguments instead of a file. command_log_file_ stays empty, which
    // makes command_log() return an empty string.
    bool pureftpd() {
        if (o.implicit_tls) return fail("pure-ftpd has no implicit TLS");
        if (o.behind_relay) return fail("pure-ftpd is not set up to run behind a relay");
        if (o.hash_commands || o.allow_store_restart || o.refuse_rest || !o.listed_as.empty())
            return fail("pure-ftpd has no such switch");
        if (!prepare(o.explicit_tls)) return false;
        std::string program = find_program("pure-ftpd");
        std::string pure_pw = find_program("pure-pw");
        if (program.empty() || pure_pw.empty()) return fail("pure-ftpd is missing: run scripts/install-deps.sh");
        // A virtual user of its own database, mapped onto the test account and chrooted into root().
        int status = 0;
        // Makes a salted SHA-512 crypt hash, the form the password file stores. The line end that
        // openssl prints is stripped below, as it would split the one-line user entry.
        std::string hash = testsupport::run_output("openssl", {"passwd", "-6", s.password_}, &status);
        while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
        if (status != 0 || hash.empty()) return fail("openssl passwd failed");
        const TestUser& u = test_user();
        std::string passwd_file = s.dir_ / "pureftpd.passwd", db = s.dir_ / "pureftpd.pdb";
        // The fields are name, hash, uid, gid, an empty description and the home folder, with the
        // remaining limits left empty. The "/./" after the root marks where the user's chroot
        // ends.
        testsupport::write_file(passwd_file, s.user_ + ":" + hash + ":" + std::to_string(u.uid) + ":" +
                                                 std::to_string(u.gid) + "::" + s.root_ + "/./::::::::::::\n");
        chmod(passwd_file.c_str(), 0600);
        // pure-ftpd reads the compiled database, not the text file, so this must succeed before
        // the launch.
        testsupport::run_output(pure_pw, {"mkdb", db, "-f", passwd_file}, &status);
        if (status != 0) return fail("pure-pw mkdb failed");
        // -S sets address and port, -l the login database; -A chroots every user, -E refuses
        // anonymous logins and -H skips host name lookups.
        std::vector<std::string> argv{program,
                                      "-S",
                                      "127.0.0.1," + std::to_string(s.port_),
                                      "-l",
                                      "puredb:" + db,
                                      "-A",
                                      "-E",
                                      "-H",
                                      "-Y",
                                      o.explicit_tls ? "1" : "0"};
        if (o.explicit_tls) argv.insert(argv.end(), {"-2", s.cert_file_ + "," + s.key_file_});
        return start(s.main_, argv, s.dir_ / "pure-ftpd.out", s.port_);
    }

    // Runs the Python script that wraps pyftpdlib and passes every setting as an argument. The
    // script gets the account's uid and gid as numbers next to the login name and password.
    bool pyftpdlib() {
        if (o.implicit_tls) return fail("pyftpdlib is not set up for implicit TLS");
        if (o.hash_commands || o.allow_store_restart) return fail("pyftpdlib has no such switch");
        if (!prepare(o.explicit_tls)) return false;
        const TestUser& u = test_user();
        s.command_log_file_ = s.dir_ / "pyftpdlib.log";
        std::vector<std::string> argv{debian_python(), peer_script("ftp_server.py"),
                                      "--port",        std::to_string(s.port_),
                                      "--root",        s.root_,
                                      "--user",        s.user_,
                                      "--password",    s.password_,
                                      "--log",         s.command_log_file_,
                                      "--uid",         std::to_string(u.uid),
                                      "--gid",         std::to_string(u.gid)};
        if (o.explicit_tls) argv.insert(argv.end(), {"--cert", s.cert_file_, "--key", s.key_file_});
        if (o.refuse_rest) argv.push_back("--no-rest");
        if (!o.listed_as.empty()) argv.insert(argv.end(), {"--listed-as", o.listed_as});
        argv.insert(argv.end(), {"--host", s.listen_host_});
        // The passive ports go in as one inclusive range: a first port of 40000 becomes
        // "40000-40001".
        if (s.passive_port_ > 0)
            argv.insert(argv.end(), {"--masquerade", "127.0.0.1", "--passive-ports",
                                     std::to_string(s.passive_port_) + "-" +
                                         std::to_string(s.passive_port_ + FTP_RELAY_PASSIVE_PORTS - 1)});
        // Listed before the launch, so a failed start shows this log together with the program's
        // output.
        s.log_files_.push_back(s.command_log_file_);
        return start(s.main_, argv, s.dir_ / "pyftpdlib.out", s.port_);
    }
};

namespace {

// Runs the given setup method on a new server. Its bool result can be ignored because a failure is
// already in error_, and the object is returned either way.
std::unique_ptr<FtpServer> make(const char* name, bool (FtpServerSetup::*run)(), const FtpOptions& o) {
    auto server = std::make_unique<FtpServer>(name);
    FtpServerSetup setup{*server, o};
    try {
        (setup.*run)();
    } catch (const std::exception& e) {
        // A standard exception thrown during setup becomes an ordinary failure: the processes are
        // stopped and the message ends up in error().
        setup.fail(e.what());
    }
    return server;
}

}  // namespace

std::unique_ptr<FtpServer> start_vsftpd(const FtpOptions& o) { return make("vsftpd", &FtpServerSetup::vsftpd, o); }
std::unique_ptr<FtpServer> start_proftpd(const FtpOptions& o) { return make("proftpd", &FtpServerSetup::proftpd, o); }
std::unique_ptr<FtpServer> start_pureftpd(const FtpOptions& o) {
    return make("pure-ftpd", &FtpServerSetup::pureftpd, o);
}
std::unique_ptr<FtpServer> start_pyftpdlib(const FtpOptions& o) {
    return make("pyftpdlib", &FtpServerSetup::pyftpdlib, o);
}

}  // namespace peers
