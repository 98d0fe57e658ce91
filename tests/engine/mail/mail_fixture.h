// A mail client driven the way a host drives it: sends are started on the test thread, which also drains the mail
// socket manager's completions when the client's wake fires; and what a mail program makes of a received mail.
#pragma once
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/mail/mail_client.h"
#include "engine/net/socket_manager.h"
#include "peers/smtp_server.h"
#include "support/program_data_folder.h"
#include "support/temp_dir.h"
#include "tests/engine/client/transfer_client_fixture.h"
#include "tests/engine/net/socket_fixture.h"

namespace mailtest {

using namespace engine;
using clienttest::LogSink;

class MailFixture {
public:
    // `limit_ms` bounds every wait of a step for the server.
    explicit MailFixture(uint32_t limit_ms = 10000) {
        setenv("TARVO_DATA_DIR", data_.path().c_str(), 1);  // known_certs of this test only
        client = mail_client_create(LogSink::callback, &log, sockettest::Owner::wake, &owner_, limit_ms);
    }
    ~MailFixture() {
        mail_client_destroy(client);
        testsupport::restore_program_data_folder();
    }
    MailFixture(const MailFixture&) = delete;
    MailFixture& operator=(const MailFixture&) = delete;

    static int on_complete(int op, void* owner, StepResult status) {
        static_cast<MailFixture*>(owner)->completions.emplace_back(op, status_of(status));
        return 0;
    }

    // Drains completions until `count` of them have arrived in all. The limit is only a guard against a hang.
    bool wait(size_t count = 1, std::chrono::seconds limit = std::chrono::seconds(90)) {
        return owner_.drain_until(
            mail_socket_manager(), [&] { return completions.size() >= count; }, limit);
    }

    // Starts a send and returns its status; -100 when mail_send refused (busy), -200 when no completion came.
    int send(int port, const std::string& user = "", const std::string& password = "",
             const std::string& recipient_name = "Rita Recipient", const std::string& recipient = "rita@example.org",
             const std::string& server = "127.0.0.1") {
        size_t before = completions.size();
        if (mail_send(client, server, password, user, on_complete, 1037, this, port, recipient_name, recipient) != 0)
            return -100;
        if (!wait(before + 1)) return -200;
        return completions.back().second;
    }

    void use_tls(bool implicit, bool starttls) {
        client->message.implicit_tls = implicit ? 1 : 0;
        client->message.starttls = starttls ? 1 : 0;
    }

    const std::string& data_dir() const { return data_.path(); }

    LogSink log;
    MailClient* client = nullptr;
    std::vector<std::pair<int, int>> completions;  // (op, status) in the order they arrived

private:
    testsupport::TempDir data_;
    sockettest::Owner owner_;
};

inline std::string sha256_hex(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    std::string out;
    char hex[3];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", md[i]);
        out += hex;
    }
    return out;
}

// What Python's email package reads from a mail file (see inspect_mail.py for the keys).
inline std::map<std::string, std::string> inspect_mail(const std::string& file) {
    std::string script;
    if (const char* source = std::getenv("TARVO_SOURCE_DIR"); source && *source)
        script = std::string(source) + "/tests/engine/mail/inspect_mail.py";
    if (script.empty() || !testsupport::file_exists(script))
        script = (std::filesystem::path(__FILE__).parent_path() / "inspect_mail.py").string();
    int status = 0;
    std::string out = testsupport::run_output({peers::debian_python(), script, file}, &status);
    std::map<std::string, std::string> found;
    if (status != 0) {
        found["error"] = out;
        return found;
    }
    size_t start = 0;
    while (start < out.size()) {
        size_t lf = out.find('\n', start);
        if (lf == std::string::npos) lf = out.size();
        std::string line = out.substr(start, lf - start);
        start = lf + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value;
        for (size_t i = eq + 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                char c = line[++i];
                value += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
            } else {
                value += line[i];
            }
        }
        found[line.substr(0, eq)] = value;
    }
    return found;
}

// The body as a mail program shows it: the lines, each ended by a line feed.
inline std::string body_of(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

}  // namespace mailtest
