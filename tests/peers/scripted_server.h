// A scripted server for behaviour no real server shows: odd or refused replies, replies split at odd
// places, connections dropped or stalled, data connections cut mid-stream.
//
// It listens on 127.0.0.1 at a port of its own (port()), accepts one control connection and works through
// a table of steps on its own thread. It records every command line it receives, and every upload it
// receives on a data connection, for the test to check afterwards. The destructor stops it at once,
// whatever it is waiting for, also when no client ever connected.
//
//   peers::Script s;
//   s.send("220 ready\r\n").expect("USER bob").send("331 password\r\n")
//    .expect_prefix("PASS ").send("230 in\r\n").expect("QUIT").send("221 bye\r\n").close();
//   peers::ScriptedServer server(s);
//   ... connect a client to 127.0.0.1:server.port() ...
//   EXPECT_EQ(server.error(), "");
#pragma once
#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace peers {

// How a data connection step behaves.
struct DataOptions {
    bool tls = false;          // TLS server handshake on the data connection before any payload
    long long cut_after = -1;  // when >= 0: send only this many bytes of the payload
    bool reset = false;        // close with a TCP reset (and no close_notify); bytes in flight may be lost
    bool close_notify = true;  // with TLS: send close_notify before closing
};

// The table of steps, built in order.
class Script {
public:
    // Sends the bytes as they stand. "{pasv}" in them becomes "127,0,0,1,p1,p2" of the data listener.
    Script& send(std::string bytes);
    // Sends the pieces one after another with a pause between them (a reply split at odd places).
    Script& send_pieces(std::vector<std::string> pieces, std::chrono::milliseconds gap = std::chrono::milliseconds(20));
    // Sends the bytes one at a time with a pause between them.
    Script& send_bytewise(const std::string& bytes, std::chrono::milliseconds gap = std::chrono::milliseconds(2));
    // Waits for one command line (CR LF or LF removed) that is exactly `line`.
    Script& expect(std::string line);
    // Waits for one command line that begins with `prefix`.
    Script& expect_prefix(std::string prefix);
    // Waits for one command line, whatever it is.
    Script& expect_any();
    // Closes the control connection; the script ends here.
    Script& close();
    // Answers nothing more and keeps the connection open until the client closes it or the server stops.
    Script& stall();
    // Sends the bytes over and over (a server that never stops talking) until the client closes the connection,
    // the server stops or the time limit passes; the script ends here.
    Script& flood(std::string bytes);
    // Waits a while before the next step.
    Script& pause(std::chrono::milliseconds time);
    // Server side of a TLS handshake on the control connection (after AUTH, or first for implicit TLS).
    Script& start_tls();
    // Opens a passive data listener on 127.0.0.1; later "{pasv}" texts name it.
    Script& data_listen();
    // Accepts a data connection on the listener and sends the payload on it, then closes it.
    Script& data_serve(std::string payload, DataOptions options = {});
    // A whole passive listing in ASCII: "TYPE A", "PASV" (with a new listener), "LIST", then the listing served on the
    // data connection between "150" and "226".
    // `type_first`: the client asks for TYPE A first (not when ASCII is already in force on the connection).
    Script& passive_listing(std::string listing, bool type_first = true);
    // Accepts a data connection on the listener and reads it to its end (kept in received_data()).
    Script& data_receive(DataOptions options = {});

    enum class Kind {
        Send,
        Expect,
        ExpectPrefix,
        ExpectAny,
        Close,
        Stall,
        Flood,
        Pause,
        StartTls,
        DataListen,
        DataServe,
        DataReceive
    };
    struct Step {
        Kind kind;
        std::vector<std::string> pieces;  // Send: the bytes in pieces; Expect*: the text; DataServe: the payload
        std::chrono::milliseconds gap{0};
        DataOptions data;
    };
    const std::vector<Step>& steps() const { return steps_; }

private:
    Script& add(Step step);
    std::vector<Step> steps_;
};

class ScriptedServer {
public:
    // `limit` bounds every wait for the client (a command line, a data connection, a handshake).
    explicit ScriptedServer(Script script, std::chrono::milliseconds limit = std::chrono::seconds(10));
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return port_; }
    // Every command line received so far, in order, without its line end.
    std::vector<std::string> received() const;
    // The payloads of the data_receive steps so far.
    std::vector<std::string> received_data() const;
    // Empty while everything went as scripted; else what went wrong first (a wrong command, a time limit, ...).
    // A command line that arrives after the last step is an error too.
    std::string error() const;
    // Waits until every step has run (or the script failed); false when the limit passes first.
    bool wait_finished(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // The server's self-signed certificate (CN localhost, names localhost and 127.0.0.1) in PEM form, and
    // the SHA-256 fingerprint of its DER form in lower-case hex.
    static std::string certificate_pem();
    static std::string certificate_sha256();

private:
    struct Conn;
    void run();
    bool run_step(const Script::Step& step, Conn& control);
    bool wait_fd(int fd, short events, std::chrono::steady_clock::time_point deadline);
    bool accept_one(int listen_fd, int& out);
    bool tls_accept(Conn& c);
    bool write_all(Conn& c, const std::string& bytes);
    // 1 data read into buf, 0 end of stream, -1 error or time limit or stop.
    int read_some(Conn& c, std::string& buf, std::chrono::steady_clock::time_point deadline);
    bool read_line(Conn& c, std::string& line);
    void close_conn(Conn& c, bool reset, bool close_notify);
    void fail(const std::string& what);
    bool stopping() const;

    Script script_;
    std::chrono::milliseconds limit_;
    int listen_fd_ = -1;
    int data_listen_fd_ = -1;
    int stop_fd_ = -1;
    int port_ = 0;
    SSL_CTX* ctx_ = nullptr;
    std::string pending_;  // bytes read after the last complete line

    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<std::string> received_;
    std::vector<std::string> received_data_;
    std::string error_;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace peers
