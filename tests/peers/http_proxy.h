// tinyproxy on 127.0.0.1 as the HTTP proxy of SFTP connections (CONNECT), in a temporary folder of its
// own, stopped when the returned object dies.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "peers/peer_process.h"
#include "support/temp_dir.h"

namespace peers {

struct HttpProxyOptions {
    std::vector<int> connect_ports;  // the ports CONNECT may reach (others are refused)
    std::string user, password;      // Basic authentication when the user is set
    int port = 0;                    // 0 takes a free one
};

class HttpProxy {
public:
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    std::string log() const;

private:
    friend std::unique_ptr<HttpProxy> start_tinyproxy(const HttpProxyOptions& options);
    testsupport::TempDir dir_;
    PeerProcess process_;
    std::string error_, log_file_;
    int port_ = 0;
};

std::unique_ptr<HttpProxy> start_tinyproxy(const HttpProxyOptions& options);

}  // namespace peers
