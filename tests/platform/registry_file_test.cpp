// The registry file that stands in for the system registry of `readwinregistry`.
#include "platform/registry_file.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

using namespace platform;
using testsupport::TempDir;
using testsupport::write_file;

// Looks values up by root, key and name in one small file, and tells a missing value
// (REGISTRY_NO_VALUE) from a missing key or root (REGISTRY_NO_KEY).
TEST(RegistryFile, ValuesByKeyAndNameWithoutRegardToCase) {
    TempDir dir;
    std::string file = dir / "registry.reg";
    // The text mixes CRLF and bare LF line ends and holds a comment, escaped quotes and
    // backslashes, a hex value carried on after a trailing backslash, and the unnamed value "@",
    // which is asked for by an empty name.
    write_file(file,
               "Windows Registry Editor Version 5.00\r\n\r\n"
               "; a comment\r\n"
               "[HKEY_CURRENT_USER\\Software\\Example]\r\n"
               "\"Path\"=\"C:\\\\data \\\"x\\\"\"\r\n"
               "\"Count\"=dword:00000041\r\n"
               "\"Blob\"=hex:48,49,\\\r\n  4a\r\n"
               "@=\"default\"\r\n"
               "[HKEY_LOCAL_MACHINE\\Other]\n"
               "\"Path\"=\"other\"\n");
    // Count is 0x41, expected as just "A", so the number's zero bytes must not show in the result.
    struct Case {
        const char *root, *key, *name;
        int result;
        const char* out;
    } const cases[] = {
        {"HKEY_CURRENT_USER", "Software\\Example", "Path", REGISTRY_FOUND, "C:\\data \"x\""},
        {"hkey_current_user", "software/example\\", "PATH", REGISTRY_FOUND, "C:\\data \"x\""},
        {"HKEY_CURRENT_USER", "Software\\Example", "Count", REGISTRY_FOUND, "A"},  // the dword's raw bytes
        {"HKEY_CURRENT_USER", "Software\\Example", "Blob", REGISTRY_FOUND, "HIJ"},
        {"HKEY_CURRENT_USER", "Software\\Example", "", REGISTRY_FOUND, "default"},
        {"HKEY_LOCAL_MACHINE", "Other", "Path", REGISTRY_FOUND, "other"},
        {"HKEY_CURRENT_USER", "Software\\Example", "Missing", REGISTRY_NO_VALUE, ""},
        {"HKEY_CURRENT_USER", "Software\\Missing", "Path", REGISTRY_NO_KEY, ""},
        {"HKEY_NOWHERE", "Software\\Example", "Path", REGISTRY_NO_KEY, ""},
    };
    for (const auto& c : cases) {
        // A new string for each case, so the empty output expected of a miss cannot hide text left
        // by an earlier hit.
        std::string out;
        EXPECT_EQ(registry_read_value_from(file, c.root, c.key, c.name, out), c.result) << c.key << " " << c.name;
        EXPECT_EQ(out, c.out) << c.name;
    }
    std::string out;
    // A file that does not exist answers like a missing key.
    EXPECT_EQ(registry_read_value_from(dir / "none.reg", "HKEY_USERS", "x", "y", out), REGISTRY_NO_KEY);
}
