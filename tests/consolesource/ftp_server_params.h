// The FTP servers that the console tests run against, one test instance each.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "peers/ftp_servers.h"
#include "tarvoftp_process.h"

namespace consoletest {

using StartFn = std::unique_ptr<peers::FtpServer> (*)(const peers::FtpOptions&);

inline const auto kFtpServers = ::testing::Values(&peers::start_vsftpd, &peers::start_proftpd);

inline std::string ftp_server_name(const ::testing::TestParamInfo<StartFn>& param_info) {
    return param_info.param == &peers::start_vsftpd ? "vsftpd" : "proftpd";
}

}  // namespace consoletest
