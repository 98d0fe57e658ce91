/*
 * Writes a tinyproxy configuration into a temporary folder, starts the program on it and waits
 * until its port answers. The caller gets an object whether or not this worked: a missing program
 * or a failed start is left as text in error_, so ok() has to be checked before the port is used.
 * log() returns an empty string while there is no log file yet.
 */
#include "peers/http_proxy.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace peers {

std::string HttpProxy::log() const {
    return testsupport::file_exists(log_file_) ? testsupport::read_file(log_file_) : "";
}

std::unique_ptr<HttpProxy> start_tinyproxy(const HttpProxyOptions& o) {
    auto proxy = std::make_unique<HttpProxy>();
    HttpProxy& p = *proxy;
    const std::string program = find_program("tinyproxy");
    if (program.empty()) {
        p.error_ = "tinyproxy is not installed";
        return proxy;
    }
    p.port_ = o.port != 0 ? o.port : free_port();
    p.log_file_ = p.dir_ / "tinyproxy.log";
    std::string config = "Port " + std::to_string(p.port_) +
                         "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\nLogLevel Info\n"
                         "LogFile \"" +
                         (p.dir_ / "proxy.log") + "\"\n";
    for (int port : o.connect_ports) config += "ConnectPort " + std::to_string(port) + "\n";
    if (!o.user.empty()) config += "BasicAuth " + o.user + " " + o.password + "\n";
    if (geteuid() == 0) {
        // tinyproxy drops root; the account it becomes must write its log.
        const char* account = getpwnam("nobody") ? "nobody" : "daemon";
        config += std::string("User ") + account + "\nGroup nogroup\n";
        chmod(p.dir_.path().c_str(), 0777);
    }
    testsupport::write_file(p.dir_ / "tinyproxy.conf", config);
    // By the time this returns false the program is no longer running; log() adds what it wrote
    // before that.
    if (!p.process_.start_listening({program, "-d", "-c", p.dir_ / "tinyproxy.conf"}, p.dir_.path(), p.log_file_,
                                    p.port_))
        p.error_ = "tinyproxy: " + p.process_.error() + "\n" + p.log();
    return proxy;
}

}  // namespace peers
