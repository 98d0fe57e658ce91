// Unit files and systemctl: words quoted as systemd reads them, unit files written whole into the
// unit folder, and systemctl's exit status and output (a recording systemctl of the test's own).
#include "platform/systemd_unit.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace {

using testsupport::read_file;
using testsupport::write_file;

TEST(SystemdUnit, QuotesWordsSoThatNothingIsExpanded) {
    EXPECT_EQ(systemd_quote("/usr/bin/tarvosched"), "\"/usr/bin/tarvosched\"");
    EXPECT_EQ(systemd_quote("/opt/my tools/x"), "\"/opt/my tools/x\"");
    // The quote and the backslash each gain a backslash, while % and $ are doubled, since systemd
    // would otherwise expand them as a specifier and a variable: c%d$e becomes c%%d$$e.
    EXPECT_EQ(systemd_quote("a\"b\\c%d$e"), "\"a\\\"b\\\\c%%d$$e\"");
}

TEST(SystemdUnit, WritesAndRemovesUnitFilesAndRunsSystemctl) {
    testsupport::TempDir dir;
    const std::string units = dir / "units";
    ASSERT_EQ(mkdir(units.c_str(), 0755), 0);
    // Set with a trailing slash, which the folder returned below no longer has.
    setenv("TARVO_SYSTEMD_UNIT_DIR", (units + "/").c_str(), 1);
    EXPECT_EQ(systemd_unit_folder(), units);

    std::string error;
    EXPECT_FALSE(systemd_unit_exists("x.service"));
    ASSERT_EQ(systemd_unit_write("x.service", "[Unit]\n", &error), 0) << error;
    EXPECT_TRUE(systemd_unit_exists("x.service"));
    EXPECT_EQ(read_file(units + "/x.service"), "[Unit]\n");
    struct stat st;
    ASSERT_EQ(stat((units + "/x.service").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(systemd_unit_remove("x.service", &error), 0);
    // Removing a unit that is already gone gives 1, not 0.
    EXPECT_EQ(systemd_unit_remove("x.service", &error), 1);

    // A systemctl that records its arguments and fails for "bad".
    const std::string bin = dir / "bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    // The echo joins its arguments with single spaces, so the second call is recorded as "bad x
    // y".
    write_file(bin + "/systemctl", "#!/bin/sh\necho \"$@\" >> \"" + dir.path() +
                                       "/calls\"\n"
                                       "[ \"$1\" = bad ] && { echo 'Unit bad failed.' >&2; exit 5; }\necho ok\n");
    ASSERT_EQ(chmod((bin + "/systemctl").c_str(), 0755), 0);
    // Copied into a string, because a later setenv may invalidate the pointer getenv returned.
    const std::string old_path = getenv("PATH");
    setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    std::string output;
    EXPECT_EQ(systemctl_run({"daemon-reload"}, &output, &error), 0);
    EXPECT_EQ(output, "ok\n");
    EXPECT_EQ(systemctl_run({"bad", "x y"}, &output, &error), 5);
    // The message joins the arguments, the exit code and what systemctl wrote to stderr, without
    // its final newline.
    EXPECT_EQ(error, "systemctl bad x y failed (exit code 5): Unit bad failed.");
    EXPECT_EQ(read_file(dir / "calls"), "daemon-reload\nbad x y\n");
    // This folder holds bin and units but no systemctl itself, so the run yields -1, which no exit
    // status can be.
    setenv("PATH", dir.path().c_str(), 1);  // no systemctl at all
    EXPECT_EQ(systemctl_run({"daemon-reload"}, nullptr, &error), -1);
    EXPECT_NE(error.find("Cannot run systemctl"), std::string::npos);
    // The environment belongs to the whole process, so later tests would inherit what is not put
    // back.
    setenv("PATH", old_path.c_str(), 1);
    unsetenv("TARVO_SYSTEMD_UNIT_DIR");
}

}  // namespace
