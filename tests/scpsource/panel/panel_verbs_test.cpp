// The search for a neighbour program (the desktop opener) in a PATH value, and the place of the
// user's own settings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "scpsource/panel/panel_verbs.h"
#include "support/temp_dir.h"

TEST(PanelFindProgram, OnlyAnExecutableFileInAnAbsoluteFolderIsFound) {
    testsupport::TempDir dir;
    const std::string bin = dir / "bin";
    const std::string plain = dir / "plain";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(plain.c_str(), 0755), 0);
    std::ofstream(bin + "/opener") << "#!/bin/sh\n";
    ASSERT_EQ(chmod((bin + "/opener").c_str(), 0755), 0);
    std::ofstream(plain + "/opener") << "not executable\n";
    ASSERT_EQ(mkdir((plain + "/folder").c_str(), 0755), 0);
    struct Case {
        std::string name, path_list, found;
    };
    const Case cases[] = {
        {"opener", plain + ":" + bin, bin + "/opener"},  // a file that cannot be run is passed over
        {"opener", bin + "/", bin + "/opener"},
        {"opener", "::" + plain, ""},
        {"opener", "", ""},
        {"folder", plain, ""},                           // a folder is no program
        {"opener", "bin", ""},                           // relative folders are not searched
        {"bin/opener", dir.path(), ""},                  // a name with a slash is no name
        {"", bin, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(panel::panel_find_program(c.name, c.path_list), c.found) << c.path_list;
}

TEST(PanelSettingsFile, InTheUsersConfigurationFolder) {
    struct Case {
        const char *xdg, *home, *file;
    };
    const Case cases[] = {
        {"/cfg", "/home/me", "/cfg/tarvoschedscp.conf"},
        {"/cfg/", "", "/cfg/tarvoschedscp.conf"},
        {"", "/home/me", "/home/me/.config/tarvoschedscp.conf"},
        {"relative", "/home/me", "/home/me/.config/tarvoschedscp.conf"},  // not an absolute folder: not used
        {"", "", ""},
        {"", "me", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(panel::panel_settings_file(c.xdg, c.home), c.file) << c.xdg << " " << c.home;
}
