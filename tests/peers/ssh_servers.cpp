/*
 * Starts sshd, dropbear or an asyncssh script as a child process, each with its own host keys and
 * log. The starters follow one path: prepare() settles folder rights, port and log file, then keys
 * and settings are made ready, and start() launches the child last. A failure doesn't show as a
 * null pointer; it is stored in the returned object's error, together with the tail of the log.
 * Dropbear's key logins use a shared system account, so its setup and its authorized_keys are
 * guarded by locks across test programs.
 */
#include "peers/ssh_servers.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>

namespace peers {

namespace fs = std::filesystem;

namespace {

constexpr const char* kKeyUser = "tarvosshtest";
// The account's home in the password database has to be this folder: setup_key_user prepares
// pw_dir, while authorized_keys_of_key_user builds its path from this constant.
constexpr const char* kKeyUserHome = "/var/lib/tarvosshtest";

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Finds or creates the account and fills in uid and gid; returns an empty string on success, else
// the reason. The lock covers both lookup and creation, so two test programs can't both find the
// account missing and run useradd.
std::string setup_key_user(TestUser& u) {
    FileLock lock(FileLock::path_for("tarvosshtest.lock"));
    passwd* pw = getpwnam(kKeyUser);
    if (!pw) {
        if (geteuid() != 0)
            return std::string("the test account ") + kKeyUser + " is missing and only root can create it";
        int status = 0;
        testsupport::run_output("/usr/sbin/useradd",
                                {"-M", "-d", kKeyUserHome, "-s", "/bin/sh", "-U", "-p", "*", "-c",
                                 "tarvo test fixture (ssh keys)", kKeyUser},
                                &status);
        pw = getpwnam(kKeyUser);
        if (status != 0 || !pw) return std::string("useradd ") + kKeyUser + " failed";
    }
    u.uid = pw->pw_uid;
    u.gid = pw->pw_gid;
    std::string ssh_dir = std::string(pw->pw_dir) + "/.ssh";
    std::error_code ec;
    fs::create_directories(ssh_dir, ec);
    if (ec) return "cannot create " + ssh_dir + ": " + ec.message();
    // dropbear refuses authorized keys when the home or .ssh is writable by group or others, so
    // owner and mode are set each time, also for an account that already existed.
    if (chown(pw->pw_dir, u.uid, u.gid) != 0 || chmod(pw->pw_dir, 0700) != 0 ||
        chown(ssh_dir.c_str(), u.uid, u.gid) != 0 || chmod(ssh_dir.c_str(), 0700) != 0)
        return "cannot hand " + ssh_dir + " to " + kKeyUser + ": " + std::strerror(errno);
    return "";
}

std::string authorized_keys_of_key_user() { return std::string(kKeyUserHome) + "/.ssh/authorized_keys"; }

// Adds or removes lines of the key user's authorized_keys, under a lock other test programs respect.
bool edit_authorized_keys(const std::vector<std::string>& add, const std::vector<std::string>& remove) {
    // Goes first because it creates the account and the .ssh folder the file lives in; u also
    // supplies the owner for the new file.
    const TestUser& u = ssh_key_user();
    if (!u.ok()) return false;
    // Held from the read to the rename: otherwise two programs could start from the same content,
    // and the later rename would lose the other's lines.
    FileLock lock(FileLock::path_for("tarvosshtest-keys.lock"));
    std::string path = authorized_keys_of_key_user();
    std::string content = testsupport::file_exists(path) ? testsupport::read_file(path) : "";
    std::string kept;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);) {
        bool drop = false;
        for (const auto& r : remove) drop = drop || line == r;
        if (!drop && !line.empty()) kept += line + "\n";
    }
    for (const auto& a : add) kept += a + "\n";
    // The new content is built beside the old file and renamed over it, so a reader gets either
    // the old or the new list. Owner and mode are set before the rename, so the file never appears
    // under its real name with the wrong ones.
    std::string tmp = path + ".tmp";
    testsupport::write_file(tmp, kept);
    return chown(tmp.c_str(), u.uid, u.gid) == 0 && chmod(tmp.c_str(), 0600) == 0 &&
           rename(tmp.c_str(), path.c_str()) == 0;
}

// The public key line that dropbearkey -y prints for a private key file.
std::string dropbear_public_line(const std::string& file) {
    int status = -1;
    std::string out = testsupport::run_output(find_program("dropbearkey"), {"-y", "-f", file}, &status);
    std::istringstream in(out);
    // dropbearkey prints other text around the key, so the first line that starts with a key type
    // is taken, such as "ssh-rsa ...". Without one the result is empty, which start_dropbear
    // treats as a failure.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("ssh-", 0) == 0 || line.rfind("ecdsa-", 0) == 0) return line;
    return "";
}

}  // namespace

SshKeyFiles make_ssh_key(const std::string& folder, const std::string& name, const std::string& kind, bool pem,
                         const std::string& passphrase) {
    SshKeyFiles k;
    k.private_file = folder + "/" + name;
    k.public_file = k.private_file + ".pub";
    std::vector<std::string> argv = {
        find_program("ssh-keygen"), "-q", "-N", passphrase, "-C", name, "-f", k.private_file};
    if (kind == "rsa")
        argv.insert(argv.end(), {"-t", "rsa", "-b", "2048"});
    else if (kind == "dsa")
        argv.insert(argv.end(), {"-t", "dsa"});
    else if (kind == "ecdsa")
        argv.insert(argv.end(), {"-t", "ecdsa", "-b", "256"});
    else if (kind == "ecdsa384")
        argv.insert(argv.end(), {"-t", "ecdsa", "-b", "384"});
    else if (kind == "ecdsa521")
        argv.insert(argv.end(), {"-t", "ecdsa", "-b", "521"});
    else if (kind == "ed25519")
        argv.insert(argv.end(), {"-t", "ed25519"});
    else {
        k.error = "unknown key kind " + kind;
        return k;
    }
    if (pem) argv.insert(argv.end(), {"-m", "PEM"});
    int status = -1;
    std::string out = testsupport::run_output(argv, &status);
    if (status != 0 || !testsupport::file_exists(k.public_file)) {
        k.error = "ssh-keygen " + kind + " failed: " + out;
        return k;
    }
    k.public_line = first_line(testsupport::read_file(k.public_file));
    return k;
}

const TestUser& ssh_key_user() {
    static TestUser user;
    static std::once_flag once;
    // The account is set up once per process, and a failure sticks: later calls get the same
    // error. An exception must not leave the lambda, since call_once would then count the run as
    // not done and the next caller would try again.
    std::call_once(once, [] {
        user.name = kKeyUser;
        try {
            user.error = setup_key_user(user);
        } catch (const std::exception& e) {
            user.error = e.what();
        }
    });
    return user;
}

SshServer::SshServer(std::string name) : name_(std::move(name)) {}

// The server stops before its keys leave the shared file. Only lines this object added are named
// for removal, so different keys added by other servers stay.
SshServer::~SshServer() {
    stop();
    if (!added_keys_.empty()) edit_authorized_keys({}, added_keys_);
}

void SshServer::stop() { process_.stop(); }

std::string SshServer::log() const {
    if (log_file_.empty() || !testsupport::file_exists(log_file_)) return "";
    std::string text = testsupport::read_file(log_file_);
    // Keeps the last 6000 bytes: a log of 10000 is cut at offset 4000 and marked with a leading
    // "...".
    return text.size() > 6000 ? "..." + text.substr(text.size() - 6000) : text;
}

struct SshServerSetup {
    SshServer& s;

    // Stops the child before reading the log, so that its last output is in the text. Always
    // returns false, which lets callers write return fail(...).
    bool fail(const std::string& why) {
        s.process_.stop();
        s.error_ = s.name_ + ": " + why;
        std::string log = s.log();
        if (!log.empty()) s.error_ += "\n" + log;
        return false;
    }

    bool prepare(int port) {
        // The test account reads the authorized keys below this folder.
        if (chmod(s.dir_.path().c_str(), 0711) != 0) return fail(std::string("chmod: ") + std::strerror(errno));
        s.port_ = port != 0 ? port : free_port();
        if (s.port_ <= 0) return fail("no free port");
        s.log_file_ = s.dir_ / (s.name_ + ".log");
        return true;
    }

    bool start(const std::vector<std::string>& argv) {
        if (!s.process_.start_listening(argv, s.dir_.path(), s.log_file_, s.port_)) return fail(s.process_.error());
        return true;
    }
};

std::unique_ptr<SshServer> start_sshd(const SshdOptions& o) {
    auto server = std::make_unique<SshServer>("sshd");
    SshServer& s = *server;
    SshServerSetup setup{s};
    if (!setup.prepare(o.port)) return server;
    std::string sshd = find_program("sshd");
    if (sshd.empty()) {
        setup.fail("sshd is not installed");
        return server;
    }
    // The privilege-separation folder sshd insists on.
    std::error_code ec;
    if (!fs::exists("/run/sshd")) {
        fs::create_directories("/run/sshd", ec);
        chmod("/run/sshd", 0755);
    }
    // StrictModes is off because the key file sits in a temporary folder that the user logging in
    // need not own. The AuthorizedKeysFile path is absolute, so one file serves every account.
    std::string config = "Port " + std::to_string(s.port_) +
                         "\nListenAddress 127.0.0.1\nPidFile none\nStrictModes no\nPermitRootLogin yes\n"
                         "AuthorizedKeysFile " +
                         (s.dir_ / "authorized_keys") + "\nLogLevel VERBOSE\nMaxAuthTries 10\n";
    if (o.sftp) config += "Subsystem sftp " + (o.sftp_command.empty() ? "internal-sftp" : o.sftp_command) + "\n";
    if (!o.banner.empty()) {
        testsupport::write_file(s.dir_ / "banner", o.banner);
        config += "Banner " + (s.dir_ / "banner") + "\n";
    }
    // Exactly one of the two ways to give a password is on. Keyboard-interactive relies on PAM to
    // ask the questions, so UsePAM goes with it.
    config += o.keyboard_interactive ? "UsePAM yes\nKbdInteractiveAuthentication yes\nPasswordAuthentication no\n"
                                     : "UsePAM no\nKbdInteractiveAuthentication no\nPasswordAuthentication yes\n";
    int n = 0;
    for (const auto& kind : o.host_keys) {
        std::string file = kind;
        // An entry starting with / is an existing key file with its .pub beside it; anything else
        // is a kind to generate. {"rsa", "/k/a", "ed25519"} gives host_key_0, /k/a and host_key_1,
        // as n counts generated keys only.
        if (kind.empty() || kind[0] != '/') {
            SshKeyFiles k = make_ssh_key(s.dir_.path(), "host_key_" + std::to_string(n++), kind, false);
            if (!k.ok()) {
                setup.fail(k.error);
                return server;
            }
            file = k.private_file;
        }
        s.host_key_files_.push_back(file);
        s.host_key_lines_.push_back(first_line(testsupport::read_file(file + ".pub")));
        config += "HostKey " + file + "\n";
    }
    std::string keys;
    for (const auto& k : o.authorized_keys) keys += k + "\n";
    testsupport::write_file(s.dir_ / "authorized_keys", keys);
    // sshd reads this file with the rights of the user logging in, so others must be able to read
    // it.
    chmod((s.dir_ / "authorized_keys").c_str(), 0644);
    testsupport::write_file(s.dir_ / "sshd_config", config);
    // -D keeps sshd in the foreground, so the child started here is the server itself, and -e
    // sends its log to stderr.
    std::vector<std::string> argv = {sshd, "-D", "-e", "-f", s.dir_ / "sshd_config"};
    // sshd keeps the first value it gets for a setting and takes -o before the file, so these
    // override the config above.
    for (const auto& setting : o.settings) argv.insert(argv.end(), {"-o", setting});
    setup.start(argv);
    return server;
}

std::unique_ptr<SshServer> start_dropbear(const DropbearOptions& o) {
    auto server = std::make_unique<SshServer>("dropbear");
    SshServer& s = *server;
    SshServerSetup setup{s};
    if (!setup.prepare(o.port)) return server;
    std::string dropbear = find_program("dropbear"), keygen = find_program("dropbearkey");
    if (dropbear.empty() || keygen.empty()) {
        setup.fail("dropbear is not installed");
        return server;
    }
    const TestUser& u = ssh_key_user();
    if (!u.ok()) {
        setup.fail(u.error);
        return server;
    }
    std::vector<std::string> argv = {
        dropbear, "-F", "-E", "-p", "127.0.0.1:" + std::to_string(s.port_), "-P", s.dir_ / "dropbear.pid"};
    int n = 0;
    for (const auto& kind : o.host_keys) {
        std::string file = s.dir_ / ("host_key_" + std::to_string(n++));
        std::vector<std::string> gen = {keygen, "-f", file};
        if (kind == "rsa")
            gen.insert(gen.end(), {"-t", "rsa", "-s", "2048"});
        else if (kind == "dss")
            gen.insert(gen.end(), {"-t", "dss"});
        else if (kind == "ecdsa")
            gen.insert(gen.end(), {"-t", "ecdsa", "-s", "256"});
        else if (kind == "ecdsa384")
            gen.insert(gen.end(), {"-t", "ecdsa", "-s", "384"});
        else if (kind == "ecdsa521")
            gen.insert(gen.end(), {"-t", "ecdsa", "-s", "521"});
        int status = -1;
        std::string out = testsupport::run_output(gen, &status);
        std::string line = status == 0 ? dropbear_public_line(file) : "";
        if (line.empty()) {
            setup.fail("dropbearkey " + kind + " failed: " + out);
            return server;
        }
        s.host_key_files_.push_back(file);
        s.host_key_lines_.push_back(line);
        argv.insert(argv.end(), {"-r", file});
    }
    if (!o.authorized_keys.empty()) {
        if (!edit_authorized_keys(o.authorized_keys, {})) {
            setup.fail("cannot write the authorized keys of " + u.name);
            return server;
        }
        // Set only once the lines are in the file, and before the start, so the destructor takes
        // them out again even when dropbear fails to start.
        s.added_keys_ = o.authorized_keys;
    }
    setup.start(argv);
    return server;
}

std::unique_ptr<SshServer> start_asyncssh(const AsyncsshOptions& o) {
    auto server = std::make_unique<SshServer>("asyncssh");
    SshServer& s = *server;
    SshServerSetup setup{s};
    if (!setup.prepare(0)) return server;
    const TestUser& u = test_user();
    if (!u.ok()) {
        setup.fail(u.error);
        return server;
    }
    SshKeyFiles k = make_ssh_key(s.dir_.path(), "host_key", "ecdsa", false);
    if (!k.ok()) {
        setup.fail(k.error);
        return server;
    }
    s.host_key_files_.push_back(k.private_file);
    s.host_key_lines_.push_back(k.public_line);
    // The result needs no check: a failed start has already put its reason into the server's
    // error.
    setup.start({debian_python(), peer_script("sftp_server.py"), "--port", std::to_string(s.port_), "--host-key",
                 k.private_file, "--user", u.name, "--password", u.password, "--rekey-bytes",
                 std::to_string(o.rekey_bytes), "--stall-after", std::to_string(o.stall_after), "--keepalive",
                 std::to_string(o.keepalive_seconds), "--rekey-seconds", std::to_string(o.rekey_seconds),
                 "--listed-as", o.listed_as, "--flood-after-list", o.flood_after_list, "--flood-delay",
                 std::to_string(o.flood_delay_seconds)});
    return server;
}

}  // namespace peers
