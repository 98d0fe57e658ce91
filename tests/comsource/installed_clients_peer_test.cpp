// Clients of the automation library built and run against an installation, as their instructions say:
// the build tree is installed (cmake --install, DESTDIR) into a staging folder of its own; the C++ example
// is compiled with the command line of the installed help page, and a C# script written by the installed
// script generator is compiled and run with the two lines of its own header, LIB being the installed
// library's folder. Nothing of the build tree helps them: no TARVO_COM_LIBRARY_DIR, no LD_LIBRARY_PATH.
// Both talk to vsftpd on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "peers/ftp_servers.h"
#include "support/staged_install.h"
#include "support/temp_dir.h"

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The lines of the first <pre> block after `anchor` on a page, with its entities decoded.
std::vector<std::string> pre_lines(const std::string& page, const std::string& anchor) {
    const std::size_t at = page.find(anchor);
    const std::size_t start = page.find("<pre>", at == std::string::npos ? 0 : at) + 5;
    std::string block = page.substr(start, page.find("</pre>", start) - start);
    block = replace_all(replace_all(replace_all(block, "&lt;", "<"), "&gt;", ">"), "&amp;", "&");
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < block.size();) {
        std::size_t end = block.find('\n', from);
        if (end == std::string::npos) end = block.size();
        lines.push_back(block.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

// The command line that follows `label` in a generated script's header ("//                mcs ...").
std::string header_line_after(const std::string& script, const std::string& label) {
    std::size_t at = script.find(label);
    if (at == std::string::npos) return "";
    at = script.find("//", script.find('\n', at));
    std::string line = script.substr(at + 2, script.find('\n', at) - at - 2);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line.substr(line.find_first_not_of(' '));
}

// Runs a command line with sh in `dir`, with none of the build tree's help in the environment; the
// programs that load the library get the sanitizer's runtime of a sanitizer build first.
std::string run_line(const std::string& dir, const std::string& line, bool loads_library, int* status) {
    std::vector<std::string> argv = {"env", "-u", "TARVO_COM_LIBRARY_DIR", "-u", "LD_LIBRARY_PATH"};
#ifdef TARVO_SANITIZER_RUNTIME
    if (loads_library) {
        argv.push_back("LD_PRELOAD=" TARVO_SANITIZER_RUNTIME);
        argv.push_back("ASAN_OPTIONS=detect_leaks=0");  // the host's own allocations are not ours to answer for
    }
#endif
    argv.insert(argv.end(), {"sh", "-c", "cd \"$1\" && " + line, "sh", dir});
    return testsupport::run_output(argv, status);
}

class InstalledClients : public ::testing::Test {
protected:
    static void SetUpTestSuite() { install_ = new testsupport::StagedInstall; }
    static void TearDownTestSuite() {
        delete install_;
        install_ = nullptr;
    }
    void SetUp() override {
        if (!install_->available()) GTEST_SKIP() << "TARVO_BUILD_DIR and CMAKE_COMMAND are not set";
        ASSERT_TRUE(install_->ok()) << install_->output();
        root = install_->root();
        server = peers::start_vsftpd();
        ASSERT_TRUE(server->ok()) << server->error();
    }

    static testsupport::StagedInstall* install_;
    std::string root;
    std::unique_ptr<peers::FtpServer> server;
    TempDir dir;
};

testsupport::StagedInstall* InstalledClients::install_ = nullptr;

TEST_F(InstalledClients, TheCppExampleBuildsAsTheHelpPageSaysAndListsAndDownloads) {
    const std::vector<std::string> lines =
        pre_lines(read_file(root + "/share/doc/tarvo/html/mervask/automation_intro.html"), "id=\"cpp\"");
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_TRUE(contains(lines[0], "g++ ")) << lines[0];
    int status = -1;
    std::string out = run_line(dir.path(), replace_all(lines[0], "PREFIX", root), false, &status);
    ASSERT_EQ(status, 0) << lines[0] << "\n" << out;

    // The page's second line with the server of the test.
    ASSERT_TRUE(contains(lines[1], "./automation_client ") && contains(lines[1], " \"$PWD\"")) << lines[1];
    out = run_line(dir.path(),
                   "./automation_client " + server->host() + " " + std::to_string(server->port()) + " " +
                       server->user() + " '" + server->password() + "' file.txt \"$PWD\"",
                   true, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(contains(out, "file.txt\n")) << out;
    EXPECT_EQ(read_file(dir / "file.txt"), "hello world\n");
}

TEST_F(InstalledClients, AGeneratedCSharpScriptRunsWithTheTwoLinesOfItsHeader) {
    if (!file_exists(root + "/lib/TarvoAutomation.dll")) GTEST_SKIP() << "built without Mono's mcs";
    write_file(dir / "job.json", "{\"task\": \"TASK_DOWNLOAD\", \"language\": \"LANG_CSHARP\", \"dlItemName\": "
                                 "\"file.txt\", \"dlRemoteFolder\": \"/\", \"dlLocalFolder\": \"" +
                                     dir.path() + "\", \"serverAddress\": \"" + server->host() +
                                     "\", \"serverPort\": " + std::to_string(server->port()) + ", \"loginName\": \"" +
                                     server->user() + "\", \"loginPassword\": \"" + server->password() + "\"}");
    int status = -1;
    std::string out = testsupport::run_output(
        {root + "/bin/tarvoscriptgen", dir / "job.json", "-o", dir / "job.cs"}, &status);
    ASSERT_EQ(status, 0) << out;
    const std::string script = read_file(dir / "job.cs");
    const std::string compile = header_line_after(script, "To compile:");
    const std::string run = header_line_after(script, "To run:");
    const std::string lib = root + "/lib";

    out = run_line(dir.path(), replace_all(compile, "LIB", lib), false, &status);
    ASSERT_EQ(status, 0) << compile << "\n" << out;
    out = run_line(dir.path(), replace_all(run, "LIB", lib), true, &status);
    EXPECT_EQ(status, 0) << run << "\n" << out;
    EXPECT_TRUE(contains(out, "Successfully downloaded file file.txt")) << run << "\n" << out;
    EXPECT_EQ(read_file(dir / "file.txt"), "hello world\n");
}

}  // namespace
