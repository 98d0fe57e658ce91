// Hosts that end while they hold automation objects with connections open, against vsftpd: a C++ host that
// calls exit(), returns from main, or exits while another of its threads is in the middle of calls; and a C#
// program under Mono that dies of an unhandled exception. Each ends with its own exit status, and the
// library's statics never end the process ("terminate called ...", a signal, a sanitizer report).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "peers/ftp_servers.h"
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
TEST(HostExit, ACSharpHostThatDiesOfAnUnhandledExceptionEndsAsMonoEndsIt) {
#ifdef TARVO_THREAD_SANITIZER
    GTEST_SKIP() << "Mono does not run under ThreadSanitizer";
#endif
    if (access("/usr/bin/mcs", X_OK) != 0 || access("/usr/bin/mono", X_OK) != 0) GTEST_SKIP() << "no Mono";
    auto server = peers::start_vsftpd();
    ASSERT_TRUE(server->ok()) << server->error();
    testsupport::TempDir dir;
    testsupport::write_file(dir / "host.cs",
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
                            "}\n");
    int status = -1;
    std::string out = run_joined({"/usr/bin/mcs", "-nologo", "-r:Microsoft.CSharp", "-r:" TARVO_CSHARP_BINDING,
                                  "-out:" + (dir / "host.exe"), dir / "host.cs"},
                                 &status);
    ASSERT_EQ(status, 0) << out;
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
    for (const std::string& a : {std::string("/usr/bin/mono"), dir / "host.exe", server->host(),
                                 std::to_string(server->port()), server->user(), server->password()})
        run.push_back(a);
    out = run_joined(run, &status);
    EXPECT_NE(out.find("connected\n"), std::string::npos) << out;
    EXPECT_NE(out.find("the host fails while connected"), std::string::npos) << out;
    EXPECT_EQ(status, 1) << out;  // Mono's status for an unhandled exception
    expect_clean_end(out);
}
#endif
