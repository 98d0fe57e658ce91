// The service's state folder: its own (0700) and made anew when something else stands under its name; a file in
// it is read only when the service left it, else set aside; and on the first start the files an earlier version
// kept in the data folder are taken over when they pass the same check.
#include "schedsource/state_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sched_fixture.h"

using namespace sched;

namespace {

using State = SchedTest;

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

}  // namespace

TEST_F(State, AFileIsReadOnlyWhenTheServiceLeftIt) {
    const std::string path = state_file("list");
    ASSERT_EQ(ctx.state.replace("list", "LIST 1\nline\n", true), 0);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::string text, why;
    ASSERT_EQ(ctx.state.read_own("list", "LIST 1", 4096, text, &why), 0) << why;
    EXPECT_EQ(text, "LIST 1\nline\n");
    ASSERT_EQ(ctx.state.remove("list"), 0);
    EXPECT_EQ(ctx.state.read_own("list", "LIST 1", 4096, text, &why), 0);  // none: nothing to read
    EXPECT_EQ(text, "");

    std::vector<ForeignFile> cases = foreign_files(path, data / "elsewhere", "LIST 1\nforeign\n");
    cases.push_back({"another format", [&] { ASSERT_EQ(ctx.state.replace("list", "OTHER 1\nline\n", false), 0); },
                     "does not begin with \"LIST 1\""});
    cases.push_back({"a mode of its own",
                     [&] {
                         testsupport::write_file(path, "LIST 1\n");
                         ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
                     },
                     "has mode 0644, not 0600"});
    cases.push_back({"too long",
                     [&] { ASSERT_EQ(ctx.state.replace("list", "LIST 1\n" + std::string(5000, 'x'), false), 0); },
                     "is longer than any such file"});
    for (const ForeignFile& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(path.c_str());
        ::unlink((path + ".bad").c_str());
        ::unlink((data / "elsewhere").c_str());
        c.make();
        EXPECT_EQ(ctx.state.read_own("list", "LIST 1", 4096, text, &why), 1);
        EXPECT_EQ(text, "");
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_NE(why.find(": it is set aside as list.bad"), std::string::npos) << why;
        EXPECT_FALSE(testsupport::file_exists(path));
    }
}

TEST_F(State, AFolderThatIsNotTheServicesOwnIsSetAsideAndMadeAnew) {
    const std::string folder = data / STATE_FOLDER_NAME;
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"a link", [&] { ASSERT_EQ(::symlink((data / "elsewhere").c_str(), folder.c_str()), 0); },
         "is a symbolic link"},
        {"a file", [&] { testsupport::write_file(folder, ""); }, "is not a folder"},
        {"a shared folder",
         [&] {
             ASSERT_EQ(::mkdir(folder.c_str(), 0770), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
         },
         "has mode 0770, not 0700"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctx.state.close();
        ASSERT_EQ(::rename(folder.c_str(), (data / "gone").c_str()), 0);
        c.make();
        std::vector<std::string> notes;
        std::string error;
        ASSERT_EQ(ctx.state.open(ctx.store, {}, notes, &error), 0) << error;
        ASSERT_EQ(notes.size(), 1u) << joined(notes);
        EXPECT_NE(notes[0].find(c.reason), std::string::npos) << notes[0];
        EXPECT_NE(notes[0].find("it is set aside as state.bad."), std::string::npos) << notes[0];
        struct stat st;
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(ctx.state.replace("x", "X\n", false), 0);
        ASSERT_EQ(std::system(("rm -rf '" + (data / "gone") + "' '" + data.path() + "'/state.bad.*").c_str()), 0);
    }
}

// The first start after an upgrade: each file of an earlier version is moved in when the service left it, and set
// aside otherwise. Later starts take nothing from the data folder.
TEST_F(State, TheFilesOfAnEarlierVersionAreTakenOverOnceWhenTheyPassTheCheck) {
    ctx.state.close();
    ASSERT_EQ(std::system(("rm -rf '" + (data / STATE_FOLDER_NAME) + "'").c_str()), 0);
    testsupport::write_file(data / "good", "GOOD 1\nkept\n");
    ASSERT_EQ(::chmod((data / "good").c_str(), 0600), 0);
    testsupport::write_file(data / "shared", "SHARED 1\n");
    ASSERT_EQ(::chmod((data / "shared").c_str(), 0640), 0);
    testsupport::write_file(data / "wrong", "OTHER 1\n");
    ASSERT_EQ(::chmod((data / "wrong").c_str(), 0600), 0);
    const std::vector<StateFolder::File> earlier{
        {"good", "GOOD 1"}, {"shared", "SHARED 1"}, {"wrong", "WRONG 1"}, {"missing", "MISSING 1"}};
    std::vector<std::string> notes;
    std::string error;
    ASSERT_EQ(ctx.state.open(ctx.store, earlier, notes, &error), 0) << error;
    const std::string said = joined(notes);
    EXPECT_EQ(notes.size(), 3u) << said;
    EXPECT_NE(said.find("good is moved into"), std::string::npos) << said;
    EXPECT_NE(said.find("shared has mode 0640, not 0600: it is set aside as shared.bad"), std::string::npos) << said;
    EXPECT_NE(said.find("wrong does not begin with \"WRONG 1\": it is set aside as wrong.bad"), std::string::npos)
        << said;
    std::string text, why;
    ASSERT_EQ(ctx.state.read_own("good", "GOOD 1", 4096, text, &why), 0) << why;
    EXPECT_EQ(text, "GOOD 1\nkept\n");
    EXPECT_FALSE(testsupport::file_exists(state_file("shared")));
    EXPECT_FALSE(testsupport::file_exists(state_file("wrong")));

    // The folder is there now: a file put in the data folder later stays where it is.
    testsupport::write_file(data / "good", "GOOD 1\nlater\n");
    ASSERT_EQ(::chmod((data / "good").c_str(), 0600), 0);
    notes.clear();
    ASSERT_EQ(ctx.state.open(ctx.store, earlier, notes, &error), 0) << error;
    EXPECT_TRUE(notes.empty()) << joined(notes);
    ASSERT_EQ(ctx.state.read_own("good", "GOOD 1", 4096, text, &why), 0) << why;
    EXPECT_EQ(text, "GOOD 1\nkept\n");
}
