// Whole runs as users start them: `tarvoftp -script JOB` beside `curl` and `lftp`, each a process of its own,
// against vsftpd on loopback. Rows: one large file down and up over plain FTP and FTPS with protected data
// ("PROT P"); a tree of many small files down and up (beside `lftp mirror` / `mirror -R`); and the same through a
// relay that delays every byte (a link with a round trip of twice the delay); first, with no server, a script of
// many `setvar` lines. The programs of a row take turns, run after run; each row prints per program the median
// wall time with its spread (min..max), the ratio of the median to the faster peer's, the median CPU seconds
// (user + system), the largest peak resident size and the median count of voluntary context switches (of the
// program's threads together; per file too in the tree rows).
//   bench_ftp_whole_run [--size MB] [--files N] [--runs N] [--delay MS] [--delayed-size MB] [--delayed-files N]
//                       [--setvars N] [--only WORD] [--wrap PROGRAM] [--baseline TARVOFTP]
// Defaults: 1024 MB, 2000 files of 4 KiB in 20 folders, 5 runs, 25 ms, 64 MB and 100 files through the delay
// relay, 20000 `setvar` lines (0 leaves a kind of row out); --only keeps the rows whose title holds WORD (ending in
// '$': whose title ends with it); --wrap starts every program through PROGRAM (its command line follows), for
// profiling: `--wrap perf-wrapper.sh` where the script runs `perf stat -o ... -- "$@"`;
// --baseline adds another tarvoftp (say, one built from an earlier commit) to every row as "tarvoftp base", taking
// turns with the others, so that a change is judged within one run. Needs
// root (the server logs in a test account) and the peers of scripts/install-deps.sh.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "peers/ftp_servers.h"
#include "peers/relay.h"
#include "peers/test_user.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Settings {
    long size_mb = 1024;
    long files = 2000;
    int runs = 5;
    int delay_ms = 25;
    long delayed_size_mb = 64;
    long delayed_files = 100;
    long setvars = 20000;
    std::string only;
    std::string wrap;
    std::string baseline;
};

struct Sample {
    double wall = -1;  // < 0: the run failed
    double cpu = 0;
    long peak_kb = 0;
    long vcsw = 0;  // voluntary context switches (waits for I/O, a lock or another thread)
};

// One program's way of doing a row: the argument vector, what runs before each run (untimed), and the check
// after it.
struct Contender {
    std::string name;
    std::vector<std::string> argv;
    std::function<void()> prepare;
    std::function<bool()> check;
    std::vector<Sample> samples;
};

// Runs argv as a child process: wall seconds, CPU seconds of the child and its peak resident size.
Sample run_timed(const std::vector<std::string>& argv, const std::string& log) {
    Sample s;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        FILE* out = std::freopen(log.c_str(), "w", stdout);
        if (out) dup2(fileno(stdout), 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage use{};
    if (pid < 0 || wait4(pid, &status, 0, &use) != pid) return s;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    s.cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
            static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    s.peak_kb = use.ru_maxrss;
    s.vcsw = use.ru_nvcsw;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) s.wall = wall;
    return s;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void write_pattern_file(const std::string& path, std::uint64_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (std::uint64_t left = bytes; left > 0;) {
        const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, block.size()));
        out.write(block.data(), n);
        left -= static_cast<std::uint64_t>(n);
    }
}

// `files` files of 4 KiB spread over 20 folders.
void write_tree(const std::string& root, long files) {
    fs::create_directories(root);
    std::string body(4096, '\0');
    for (long i = 0; i < files; ++i) {
        const std::string dir = root + "/d" + std::to_string(i % 20);
        fs::create_directories(dir);
        for (size_t k = 0; k < body.size(); ++k) body[k] = static_cast<char>((k * 31 + static_cast<size_t>(i)) & 0xFF);
        std::ofstream(dir + "/f" + std::to_string(i) + ".dat", std::ios::binary) << body;
    }
}

// The file count and byte total of a tree; the same for two trees means the copy is complete.
std::pair<long, std::uintmax_t> tree_shape(const std::string& root) {
    long n = 0;
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) {
            ++n;
            bytes += it->file_size();
        }
    return {n, bytes};
}

bool same_size(const std::string& path, std::uintmax_t bytes) {
    std::error_code ec;
    return fs::file_size(path, ec) == bytes && !ec;
}

void remove_all(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::string own_folder() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<size_t>(n));
    return p.substr(0, p.rfind('/'));
}

class Bench {
public:
    Bench(Settings settings, std::string tarvoftp) : s_(std::move(settings)), tarvoftp_(std::move(tarvoftp)) {
        setenv("TARVO_DATA_DIR", (work_ / "data").c_str(), 1);
        fs::create_directories(work_ / "data");
    }

    // One server (plain or explicit TLS, direct or behind a delay relay) and the rows against it.
    bool server_rows(bool tls, bool delayed) {
        peers::FtpOptions options;
        options.explicit_tls = tls;
        options.demo_tree = false;
        options.behind_relay = delayed;
        auto server = peers::start_vsftpd(options);
        if (!server->ok()) {
            std::fprintf(stderr, "vsftpd did not start: %s\n", server->error().c_str());
            return false;
        }
        std::unique_ptr<peers::Relay> relay;
        if (delayed) {
            peers::RelayOptions ro;
            ro.delay = std::chrono::milliseconds(s_.delay_ms);
            ro.time_limit = std::chrono::seconds(6 * 3600);
            relay = peers::start_ftp_relay(*server, ro);
            if (!relay->ok()) {
                std::fprintf(stderr, "relay: %s\n", relay->error().c_str());
                return false;
            }
        }
        server_ = server.get();
        tls_ = tls;
        const std::string how = std::string(tls ? "FTPS PROT P" : "FTP") +
                                (delayed ? ", " + std::to_string(s_.delay_ms) + " ms each way" : std::string());
        const long mb = delayed ? s_.delayed_size_mb : s_.size_mb;
        const long files = delayed ? s_.delayed_files : s_.files;
        if (mb > 0) {
            big_file_rows(how, mb);
        }
        if (files > 0) tree_rows(how, files);
        server_ = nullptr;
        return true;
    }

    // A script of `setvars` lines that set variables (50 names in turn), then nothing else: what the runner costs
    // for commands that do no I/O.
    void script_row() {
        if (s_.setvars <= 0) return;
        const std::string title = "script of " + std::to_string(s_.setvars) + " setvar lines";
        if (!wanted(title)) return;
        const std::string path = work_ / "setvars.fscr";
        {
            std::ofstream out(path);
            for (long i = 0; i < s_.setvars; ++i)
                out << "setvar ~name" << i % 50 << ", \"/data/in/file_" << i << ".txt\";\n";
        }
        row(title, {{"tarvoftp", {tarvoftp_, "-script", path}, [] {}, [] { return true; }, {}}});
    }

private:
    // A WORD that ends in '$' must also end the title ("FTP$" keeps plain FTP rows without FTPS ones).
    bool wanted(const std::string& title) const {
        if (s_.only.empty()) return true;
        if (s_.only.back() != '$') return title.find(s_.only) != std::string::npos;
        const std::string tail = s_.only.substr(0, s_.only.size() - 1);
        return title.size() >= tail.size() && title.compare(title.size() - tail.size(), tail.size(), tail) == 0;
    }

    std::string password_file() { return work_ / "password"; }

    // The job for tarvoftp: connect (the password from the environment), set the local folder, one command. Like
    // curl's and lftp's command lines, it works in the folder the login gives.
    std::vector<std::string> tarvo(const std::string& name, const std::string& command, const std::string& local_dir) {
        const std::string path = work_ / (name + ".fscr");
        std::ofstream(path) << "getenvvar ~pw, \"BENCH_FTP_PASSWORD\";\n"
                            << (tls_ ? "ftpconnectssl" : "ftpconnect") << " \"" << server_->host() << "\", "
                            << server_->port() << ", \"" << server_->user() << "\", ~pw;\n"
                            << "ftpsetpath local, \"" << local_dir << "\";\n"
                            << command << ";\nftpdisconnect;\n";
        setenv("BENCH_FTP_PASSWORD", server_->password().c_str(), 1);
        return {tarvoftp_, "-script", path};
    }

    std::vector<std::string> curl(const std::vector<std::string>& args) {
        std::vector<std::string> v{"curl", "-s", "-S", "-u", server_->user() + ":" + server_->password()};
        if (tls_) v.insert(v.end(), {"--ssl-reqd", "--cacert", server_->cert_file()});
        v.insert(v.end(), args.begin(), args.end());
        return v;
    }

    std::vector<std::string> lftp(const std::string& command) {
        std::string settings = "set net:max-retries 1; set xfer:clobber on; set cmd:fail-exit yes; ";
        settings += tls_ ? "set ftp:ssl-force true; set ftp:ssl-protect-data true; set ssl:ca-file " +
                               server_->cert_file() + "; set ssl:check-hostname no; "
                         : "set ftp:ssl-allow false; ";
        return {"lftp",        "-u", server_->user() + "," + server_->password(), "-e", settings + command + "; bye",
                server_->url()};
    }

    void big_file_rows(const std::string& how, long mb) {
        const std::uint64_t bytes = static_cast<std::uint64_t>(mb) << 20;
        const std::string served = server_->root() + "/big.bin";
        const std::string local_dir = work_ / "local";
        const std::string source = work_ / "source.bin";
        fs::create_directories(local_dir);
        write_pattern_file(served, bytes);
        peers::give_to_test_user(served);
        if (!same_size(source, bytes)) write_pattern_file(source, bytes);
        const std::string size = std::to_string(mb) + " MB";
        const std::string got = local_dir + "/big.bin";
        const std::string put = server_->root() + "/up.bin";
        auto clear_got = [got] { unlink(got.c_str()); };
        auto clear_put = [put] { unlink(put.c_str()); };
        auto got_ok = [got, bytes] { return same_size(got, bytes); };
        auto put_ok = [put, bytes] { return same_size(put, bytes); };
        if (wanted("download " + size + ", " + how))
            row("download " + size + ", " + how,
                {{"tarvoftp", tarvo("down", "ftpdownload file, \"big.bin\"", local_dir), clear_got, got_ok, {}},
                 {"curl", curl({"-o", got, server_->url() + "/big.bin"}), clear_got, got_ok, {}},
                 {"lftp", lftp("get /big.bin -o " + got), clear_got, got_ok, {}}});
        if (wanted("upload " + size + ", " + how))
            row("upload " + size + ", " + how,
                {{"tarvoftp",
                  tarvo("up", "ftpupload file, \"source.bin\", \"up.bin\"", work_.path()),
                  clear_put,
                  put_ok,
                  {}},
                 {"curl", curl({"-T", source, server_->url() + "/up.bin"}), clear_put, put_ok, {}},
                 {"lftp", lftp("put " + source + " -o /up.bin"), clear_put, put_ok, {}}});
        unlink(served.c_str());
    }

    void tree_rows(const std::string& how, long files) {
        const std::string title = std::to_string(files) + " files of 4 KiB";
        const std::string source = work_ / ("tree" + std::to_string(files));
        if (tree_shape(source).first != files) {
            remove_all(source);
            write_tree(source, files);
        }
        const auto shape = tree_shape(source);
        const std::string served = server_->root() + "/tree";
        remove_all(served);
        fs::copy(source, served, fs::copy_options::recursive);
        peers::give_to_test_user(served);
        for (const auto& e : fs::recursive_directory_iterator(served)) peers::give_to_test_user(e.path().string());
        const std::string back = work_ / "back";
        const std::string local_tree = back + "/tree";
        const std::string up = server_->root() + "/up";
        auto clear_back = [back] {
            remove_all(back);
            fs::create_directories(back);
        };
        auto clear_up = [up] { remove_all(up); };
        auto back_ok = [local_tree, shape] { return tree_shape(local_tree) == shape; };
        auto up_ok = [up, shape] { return tree_shape(up) == shape; };
        // Our upload takes the folder's own name: the source is copied in under the name "up" (a link to a folder
        // is not followed).
        const std::string up_source = work_ / "up";
        remove_all(up_source);
        fs::copy(source, up_source, fs::copy_options::recursive);
        if (wanted("download " + title + ", " + how))
            row("download " + title + ", " + how,
                {{"tarvoftp", tarvo("tree_down", "ftpdownload folder, \"tree\"", back), clear_back, back_ok, {}},
                 {"lftp mirror", lftp("mirror /tree " + local_tree), clear_back, back_ok, {}}},
                files);
        if (wanted("upload " + title + ", " + how))
            row("upload " + title + ", " + how,
                {{"tarvoftp", tarvo("tree_up", "ftpupload folder, \"up\"", work_.path()), clear_up, up_ok, {}},
                 {"lftp mirror -R", lftp("mirror -R " + up_source + "/ /up"), clear_up, up_ok, {}}},
                files);
        remove_all(served);
        remove_all(up);
        remove_all(back);
        remove_all(up_source);
    }

    // `items` > 0: the row moves that many files, and the context switches are also given per file.
    void row(const std::string& title, std::vector<Contender> programs, long items = 0) {
        std::printf("%s\n", title.c_str());
        std::fflush(stdout);
        if (!s_.baseline.empty() && !programs.empty() && programs[0].name == "tarvoftp") {
            Contender base = programs[0];
            base.name = "tarvoftp base";
            base.argv[0] = s_.baseline;
            programs.insert(programs.begin() + 1, std::move(base));
        }
        for (int run = 0; run < s_.runs; ++run)
            for (size_t k = 0; k < programs.size(); ++k) {
                // Alternate the order from run to run, so that no program always follows the same one.
                Contender& p = programs[(k + static_cast<size_t>(run)) % programs.size()];
                p.prepare();
                std::vector<std::string> argv = p.argv;
                if (!s_.wrap.empty()) argv.insert(argv.begin(), s_.wrap);
                Sample sample = run_timed(argv, work_ / "child.log");
                if (sample.wall >= 0 && !p.check()) sample.wall = -1;
                if (sample.wall < 0) {
                    std::ifstream in(work_ / "child.log");
                    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                    if (text.size() > 2000) text = text.substr(text.size() - 2000);
                    std::fprintf(stderr, "  %s failed (run %d):\n%s\n", p.name.c_str(), run + 1, text.c_str());
                }
                p.samples.push_back(sample);
            }
        std::map<std::string, double> medians;
        double fastest_peer = -1;
        for (auto& p : programs) {
            std::vector<double> walls;
            for (const auto& s : p.samples)
                if (s.wall >= 0) walls.push_back(s.wall);
            medians[p.name] = walls.size() == p.samples.size() ? median(walls) : -1;
            const bool peer = p.name.rfind("tarvoftp", 0) != 0;
            if (peer && medians[p.name] > 0 && (fastest_peer < 0 || medians[p.name] < fastest_peer))
                fastest_peer = medians[p.name];
        }
        for (auto& p : programs) {
            const double m = medians[p.name];
            if (m < 0) {
                std::printf("  %-15s failed\n", p.name.c_str());
                continue;
            }
            double lo = p.samples[0].wall, hi = lo;
            std::vector<double> cpu, vcsw;
            long peak = 0;
            for (const auto& s : p.samples) {
                lo = std::min(lo, s.wall);
                hi = std::max(hi, s.wall);
                cpu.push_back(s.cpu);
                vcsw.push_back(static_cast<double>(s.vcsw));
                peak = std::max(peak, s.peak_kb);
            }
            char ratio[48] = "";
            if (fastest_peer > 0) std::snprintf(ratio, sizeof ratio, "  x%.2f of the faster peer", m / fastest_peer);
            char per_file[48] = "";
            if (items > 0) std::snprintf(per_file, sizeof per_file, " (%.1f a file)", median(vcsw) / items);
            std::printf("  %-15s %8.3f s (%.3f..%.3f)%s  cpu %.3f s  peak %ld KB  vcsw %.0f%s\n", p.name.c_str(), m,
                        lo, hi, ratio, median(cpu), peak, median(vcsw), per_file);
        }
        std::fflush(stdout);
    }

    Settings s_;
    std::string tarvoftp_;
    testsupport::TempDir work_;
    peers::FtpServer* server_ = nullptr;
    bool tls_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--size")
            s.size_mb = std::atol(value);
        else if (key == "--files")
            s.files = std::atol(value);
        else if (key == "--runs")
            s.runs = std::max(1, std::atoi(value));
        else if (key == "--delay")
            s.delay_ms = std::atoi(value);
        else if (key == "--delayed-size")
            s.delayed_size_mb = std::atol(value);
        else if (key == "--delayed-files")
            s.delayed_files = std::atol(value);
        else if (key == "--setvars")
            s.setvars = std::atol(value);
        else if (key == "--only")
            s.only = value;
        else if (key == "--wrap")
            s.wrap = value;
        else if (key == "--baseline")
            s.baseline = value;
        else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            return 2;
        }
    }
    const std::string tarvoftp = own_folder() + "/../consolesource/tarvoftp";
    if (access(tarvoftp.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "%s is missing: build the target tarvoftp\n", tarvoftp.c_str());
        return 1;
    }
    std::printf("Whole runs against vsftpd on loopback, %d runs each, programs taking turns\n", s.runs);
    Bench bench(s, tarvoftp);
    bench.script_row();
    for (bool delayed : {false, true})
        for (bool tls : {false, true})
            if (!bench.server_rows(tls, delayed)) return 1;
    return 0;
}
