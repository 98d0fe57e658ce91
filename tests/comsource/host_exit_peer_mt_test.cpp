// Hosts that end while they hold automation objects with connections open, against vsftpd: a C++ host that
// calls exit(), returns from main, or exits while another of its threads is in the middle of calls; and a C#
// program under Mono that dies of an unhandled exception. Each ends with its own exit status, and the
// library's statics never end the process ("terminate called ...", a signal, a sanitizer report). And a C#
// program that ends while a download waits for a stalled server (asyncssh told to stall) ends at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "peers/ftp_servers.h"
#include "peers/peer_process.h"
#include "peers/ssh_servers.h"
#include "support/temp_dir.h"

namespace {

std::string library_dir() {
    const std::string library = TARVO_AUTOMATION_LIBRARY;
    return library.substr(0, library.rfind('/'));
}

// Runs the command with its standard error joined to its output.
std::string run_joined(const std::vector<std::string>& argv, int* status) {
    std::vector<std::string> all{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
    all.insert(all.end(), argv.begin(), argv.end());
    return testsupport::run_output(all, status);
}

void expect_clean_end(const std::string& out) {
    for (const char* trace :
         {"terminate called", "AddressSanitizer", "ThreadSanitizer", "LeakSanitizer", "runtime error"})
        EXPECT_EQ(out.find(trace), std::string::npos) << out;
}

}  // namespace

TEST(HostExit, ACppHostEndsWithItsOwnStatusWhateverItLeavesOpen) {
    auto server = peers::start_vsftpd();
    ASSERT_TRUE(server->ok()) << server->error();
    struct Case {
        const char* how;
        int status;
    };
    for (const Case& c : {Case{"exit", 7}, Case{"return", 5}, Case{"exit-during-call", 9}}) {
        SCOPED_TRACE(c.how);
        int status = -1;
        const std::string out = run_joined({TARVO_EXITING_HOST, c.how, server->host(), std::to_string(server->port()),
                                            server->user(), server->password()},
                                           &status);
        EXPECT_EQ(status, c.status) << out;
        expect_clean_end(out);
    }
}

#ifdef TARVO_CSHARP_BINDING
namespace {

// Compiles a C# host against the binding: the program's path, or empty with the compiler's output in *out.
std::string compile_csharp_host(const testsupport::TempDir& dir, const std::string& source, std::string* out) {
    testsupport::write_file(dir / "host.cs", source);
    int status = -1;
    *out = run_joined({"/usr/bin/mcs", "-nologo", "-r:Microsoft.CSharp", "-r:" TARVO_CSHARP_BINDING,
                       "-out:" + (dir / "host.exe"), dir / "host.cs"},
                      &status);
    return status == 0 ? dir / "host.exe" : "";
}

// The command that runs a compiled C# host with its arguments under Mono, with the built library.
std::vector<std::string> mono_command(const std::string& program, const std::vector<std::string>& args) {
    std::string binding_dir = TARVO_CSHARP_BINDING;
    binding_dir.erase(binding_dir.rfind('/'));
    // A crash would make Mono attach a debugger for its report: it is to end at once.
    std::vector<std::string> run{"/usr/bin/env", "MONO_PATH=" + binding_dir, "TARVO_COM_LIBRARY_DIR=" + library_dir(),
                                 "MONO_DEBUG=no-gdb-backtrace"};
#ifdef TARVO_SANITIZER_RUNTIME
    // Mono loads the library into a process of its own; its own allocations are not the library's to answer for.
    run.push_back("LD_PRELOAD=" TARVO_SANITIZER_RUNTIME);
    run.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif
    run.push_back("/usr/bin/mono");
    run.push_back(program);
    run.insert(run.end(), args.begin(), args.end());
    return run;
}

bool mono_missing() { return access("/usr/bin/mcs", X_OK) != 0 || access("/usr/bin/mono", X_OK) != 0; }

}  // namespace

TEST(HostExit, ACSharpHostThatDiesOfAnUnhandledExceptionEndsAsMonoEndsIt) {
#ifdef TARVO_THREAD_SANITIZER
    GTEST_SKIP() << "Mono does not run under ThreadSanitizer";
#endif
    if (mono_missing()) GTEST_SKIP() << "no Mono";
    auto server = peers::start_vsftpd();
    ASSERT_TRUE(server->ok()) << server->error();
    testsupport::TempDir dir;
    std::string out;
    const std::string host =
        compile_csharp_host(dir,
                            "using System;\n"
                            "class Host {\n"
                            "  static int Main(string[] a) {\n"
                            "    dynamic ftp = Tarvo.Automation.CreateObject(\"TarvoAutomation.Application\");\n"
                            "    ftp.Host = a[0]; ftp.User = a[2]; ftp.Pass = a[3];\n"
                            "    ftp.FTPConnect(uint.Parse(a[1]));\n"
                            "    if (!ftp.IsFTPSuccess) return 3;\n"
                            "    Console.WriteLine(\"connected\");\n"
                            "    throw new InvalidOperationException(\"the host fails while connected\");\n"
                            "  }\n"
                            "}\n",
                            &out);
    ASSERT_FALSE(host.empty()) << out;
    int status = -1;
    out = run_joined(
        mono_command(host, {server->host(), std::to_string(server->port()), server->user(), server->password()}),
        &status);
    EXPECT_NE(out.find("connected\n"), std::string::npos) << out;
    EXPECT_NE(out.find("the host fails while connected"), std::string::npos) << out;
    EXPECT_EQ(status, 1) << out;  // Mono's status for an unhandled exception
    expect_clean_end(out);
}

// A C# host that ends while a download waits for a stalled server: by Environment.Exit on the main thread or on
// another one, or by returning from Main, while the download runs on a background thread (or on the main thread).
// Mono waits for every thread to come back from the library: the download is stopped, the process ends at once,
// and the part of the file that arrived stays, as with a C host.
TEST(HostExit, ACSharpHostThatExitsDuringADownloadEndsAtOnce) {
#ifdef TARVO_THREAD_SANITIZER
    GTEST_SKIP() << "Mono does not run under ThreadSanitizer";
#endif
    if (mono_missing()) GTEST_SKIP() << "no Mono";
    testsupport::TempDir dir;
    std::string out;
    const std::string host = compile_csharp_host(
        dir,
        "using System;\n"
        "using System.IO;\n"
        "using System.Threading;\n"
        "class Host {\n"
        "  // HOW PORT USER PASSWORD REMOTE LOCALFOLDER GOFILE\n"
        "  static int Main(string[] a) {\n"
        "    dynamic ftp = Tarvo.Automation.CreateObject(\"TarvoAutomation.Application\");\n"
        "    ftp.ConsoleLog = false;\n"
        "    ftp.Host = \"127.0.0.1\"; ftp.User = a[2]; ftp.Pass = a[3];\n"
        "    ftp.FTPConnectSSH(uint.Parse(a[1]));\n"
        "    if (!ftp.IsFTPSuccess) return 3;\n"
        "    ftp.FTPSetPath(\"local\", a[5]);\n"
        "    Console.WriteLine(\"connected\");\n"
        "    ThreadStart download = () => ftp.FTPDownload(\"file\", a[4], \"big.bin\");\n"
        "    ThreadStart waitForGo = () => { while (!File.Exists(a[6])) Thread.Sleep(20); "
        "Console.WriteLine(\"exiting\"); };\n"
        "    if (a[0] == \"exit-on-another-thread\") {\n"
        "      new Thread(() => { waitForGo(); Environment.Exit(0); }) { IsBackground = true }.Start();\n"
        "      download();\n"
        "      return 4;\n"
        "    }\n"
        "    new Thread(download) { IsBackground = true }.Start();\n"
        "    waitForGo();\n"
        "    if (a[0] == \"exit\") Environment.Exit(0);\n"
        "    return 0;\n"
        "  }\n"
        "}\n",
        &out);
    ASSERT_FALSE(host.empty()) << out;
    const std::string remote = dir / "big.bin";
    testsupport::write_file(remote, std::string(16 * 1024 * 1024, 'x'));
    for (const char* how : {"exit", "exit-on-another-thread", "return"}) {
        SCOPED_TRACE(how);
        peers::AsyncsshOptions o;
        o.stall_after = 4 * 1024 * 1024;
        auto server = peers::start_asyncssh(o);
        ASSERT_TRUE(server->ok()) << server->error();
        testsupport::TempDir run;
        const std::string local = run / "local", go = run / "go", log = run / "host.log";
        std::filesystem::create_directory(local);
        peers::PeerProcess process;
        ASSERT_TRUE(process.start(mono_command(host, {how, std::to_string(server->port()), peers::test_user().name,
                                                      peers::test_user().password, remote, local, go}),
                                  run.path(), log, {"TARVO_DATA_DIR=" + (run / "data")}))
            << process.error();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (server->log().find("stalled") == std::string::npos && process.running() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_NE(server->log().find("stalled"), std::string::npos) << testsupport::read_file(log) << server->log();
        testsupport::write_file(go, "");
        // A few seconds are plenty; the limit only keeps a failing run from waiting for ever.
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (process.running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string printed_out = testsupport::read_file(log);
        EXPECT_FALSE(process.running()) << "the host was still there 20 s after it was told to end\n" << printed_out;
        EXPECT_NE(printed_out.find("exiting"), std::string::npos) << printed_out;
        expect_clean_end(printed_out);
        std::uintmax_t part = 0;
        for (const auto& e : std::filesystem::directory_iterator(local))
            if (e.path().filename().string().ends_with(".part")) part = e.file_size();
        EXPECT_GT(part, 0u) << "the part of the file that arrived is kept";
    }
}
#endif
